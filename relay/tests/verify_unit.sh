#!/usr/bin/env bash
# verify_unit.sh UNIT BINARY: the unit through systemd-analyze verify, its ExecStart pointed at the
# built program (verify insists that the program exists). Any message at all is a fault, since
# systemd only warns about a misspelt key. Skips (77) where systemd is not installed.
set -euo pipefail
unit=$1 bin=$2
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed; skipped"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/relay-unit.XXXXXX")
trap 'rm -rf "$dir"' EXIT
grep -q '^ExecStart=[^ ]*/stillvane-relay ' "$unit" || { echo "$unit: ExecStart does not run stillvane-relay"; exit 1; }
sed "s|^ExecStart=[^ ]*/stillvane-relay |ExecStart=$bin |" "$unit" >"$dir/stillvane-relay.service"
if out=$(systemd-analyze verify "$dir/stillvane-relay.service" 2>&1) && [ -z "$out" ]; then
  echo "ok - systemd-analyze verify $unit"
else
  echo "not ok - systemd-analyze verify $unit"
  printf '%s\n' "$out"
  exit 1
fi
