#!/usr/bin/env bash
# Configures (once) and builds the fuzzers in a clang build tree of their own.
# Usage: host/fuzz/build.sh [BUILD_DIR]   (default build-fuzz; JOBS sets the parallelism)
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-fuzz}
jobs=${JOBS:-$(nproc)}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DSTILLVANE_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$dir" --target fuzzers -j"$jobs"
