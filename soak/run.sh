#!/usr/bin/env bash
# make soak: the long runs, one step after another, each printing its own figures. A failed step
# does not stop the others; the exit status is 1 if any failed.
#   soak/run.sh [STEP...]   only the named steps
set -uo pipefail
cd "$(dirname "$0")/.."

declare -A steps=(
  [whole-app]="bash e2e/soak/run.sh"
  [fuzz]="bash host/fuzz/soak.sh"
)
order=(whole-app fuzz)

chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=("${order[@]}")
status=0
for name in "${chosen[@]}"; do
  [ -n "${steps[$name]:-}" ] || { echo "soak: no step $name (steps: ${order[*]})" >&2; exit 2; }
  echo "== soak: $name"
  start=$(date +%s)
  if ${steps[$name]}; then result=ok; else result=FAILED; status=1; fi
  echo "== soak: $name $result in $(( $(date +%s) - start )) s"
done
exit $status
