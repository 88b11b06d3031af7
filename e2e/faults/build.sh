#!/usr/bin/env bash
# Builds the app for the fault and soak tests: the fakes on the fault ports (faults/config.mjs)
# and a poll interval of its own.
#   e2e/faults/build.sh BUILD_DIR POLL_MS
# build-faults/ polls every ten minutes, so only the start-up sync and the syncs a test asks for
# run; build-poll/ polls every second for the poll soak.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:?build directory}
poll=${2:?poll interval in ms}
mapfile -t settings < <(node e2e/faults/config.mjs "$poll")
STILLVANE_E2E_BUILD=$dir bash e2e/build-e2e.sh "${settings[@]}" >"$dir.build.log" 2>&1 || {
  tail -n 40 "$dir.build.log" >&2
  exit 1
}
