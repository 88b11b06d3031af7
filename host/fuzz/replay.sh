#!/usr/bin/env bash
# Runs every fuzzer once over each input of its committed corpus (no fuzzing): a crash, leak,
# sanitizer report or hang on any of them fails.
# Usage: host/fuzz/replay.sh [FUZZER_DIR]   (default build-fuzz/fuzz)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build-fuzz/fuzz}
status=0
for corpus in "$here"/corpus/*/; do
  name=$(basename "$corpus")
  count=$(find "$corpus" -type f | wc -l)
  log=$(mktemp)
  start=$(date +%s.%N)
  if "$bin/fuzz_$name" -runs=0 -timeout=10 -rss_limit_mb=2048 "$corpus" >"$log" 2>&1; then
    printf 'fuzz_%-9s %3d inputs replayed in %.1f s\n' "$name" "$count" \
      "$(echo "$(date +%s.%N) - $start" | bc)"
  else
    echo "fuzz_$name FAILED on its corpus:"
    tail -n 40 "$log"
    status=1
  fi
  rm -f "$log"
done
exit $status
