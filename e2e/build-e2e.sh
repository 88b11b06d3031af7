#!/usr/bin/env bash
# Builds the app for whole-app tests into build-e2e/: the page talks to the local fake services
# (e2e/fake-services/, on their fixed loopback ports) and polls every few seconds. The production
# build in build/ keeps the real services.
#   e2e/build-e2e.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${STILLVANE_E2E_BUILD:-build-e2e}

# The origins, client ids and poll interval come from the fakes' own configuration.
mapfile -t settings < <(node --input-type=module -e '
  const { buildSettings } = await import(process.argv[1]);
  for (const [name, value] of Object.entries(buildSettings())) console.log(`-D${name}=${value}`);
' "$PWD/e2e/fake-services/config.mjs")

cmake -S . -B "$build" -DBUILD_TESTING=ON "${settings[@]}" "$@"
# Whole-app runs take the app, the relay and the compiled test helpers from this tree; the host's
# test binary is built and run in build/ alone, and building it here again would only cost time.
targets=(stillvane stillvane-relay)
if grep -qx 'BUILD_TESTING:BOOL=ON' "$build/CMakeCache.txt"; then
  targets+=(fake_notifications fake_watcher xwin)
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
