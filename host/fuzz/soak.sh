#!/usr/bin/env bash
# Fuzzes each fuzzer for SOAK_FUZZ_SECONDS (default 600) from a copy of its committed corpus, and
# prints its figures: executions per second, coverage (edges and features), the corpus it ended
# with, peak memory, and any crash, leak, time-out or memory blow-up with the input that caused it.
#   host/fuzz/soak.sh [NAME...]       only the named fuzzers (query request response bridge)
# SOAK_FUZZ_JOBS fuzzers run at once (default: 4, or fewer cores); SOAK_FUZZ_OUT keeps the grown
# corpora and any failing inputs (default: a fresh folder under build-fuzz/soak/).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${SOAK_FUZZ_SECONDS:-600}
cores=$(nproc)
jobs=${SOAK_FUZZ_JOBS:-$(( cores < 4 ? cores : 4 ))}
out=${SOAK_FUZZ_OUT:-$root/build-fuzz/soak/$(date +%Y%m%d-%H%M%S)}
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(query request response bridge)

JOBS=${JOBS:-$cores} bash "$here/build.sh" "$root/build-fuzz" >/dev/null || { echo "fuzz: build failed" >&2; exit 1; }
mkdir -p "$out"
echo "fuzz: ${#names[@]} fuzzers for ${seconds} s each, $jobs at a time; output in $out"

run_one() {
  local name=$1 dir=$out/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$here/corpus/$name/"* "$dir/corpus/"
  # -timeout: one input taking 10 s is a hang; -rss_limit_mb: a blow-up; leaks are on by default.
  "$root/build-fuzz/fuzz/fuzz_$name" "$dir/corpus" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
    >"$dir/log" 2>&1
  echo $? >"$dir/status"
}

pids=()
for name in "${names[@]}"; do
  [ -d "$here/corpus/$name" ] || { echo "fuzz: no fuzzer $name" >&2; exit 2; }
  run_one "$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

status=0
printf '%-14s %10s %9s %6s %8s %8s %8s %7s  %s\n' fuzzer execs exec/s cov features corpus rss_mb seconds result
for name in "${names[@]}"; do
  dir=$out/$name
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$dir/log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -n 1)
  line=${done_line:-$last}
  field() { sed -nE "s/.*[[:space:]]$1:[[:space:]]+([^[:space:]]+).*/\1/p" <<<"$line"; }
  stat() { sed -nE "s/^stat::$1:[[:space:]]+([0-9]+).*/\1/p" "$dir/log" | tail -n 1; }
  execs=$(stat number_of_executed_units)
  rate=$(stat average_exec_per_sec)
  rss=$(stat peak_rss_mb)
  files=$(find "$dir/corpus" -type f | wc -l)
  size=$(( $(du -sb "$dir/corpus" | cut -f1) / 1024 ))
  rc=$(cat "$dir/status")
  artifacts=$(find "$dir/artifacts" -type f | wc -l)
  if [ "$rc" = 0 ] && [ "$artifacts" = 0 ]; then
    result=ok
  else
    result="FAILED (exit $rc): $(grep -m1 -E 'ERROR|fuzzer:|WARNING: .*leak|Timeout|out-of-memory' "$dir/log")"
    result+=" — input in $dir/artifacts/"
    status=1
  fi
  printf '%-14s %10s %9s %6s %8s %8s %8s %7s  %s\n' "fuzz_$name" "${execs:-?}" "${rate:-?}" \
    "$(field cov)" "$(field ft)" "${files}/${size}k" "${rss:-?}" "$seconds" "$result"
done
exit $status
