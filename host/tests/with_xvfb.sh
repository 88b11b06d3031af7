#!/usr/bin/env bash
# Runs a command (the window tests) on a private X server of its own, so nothing of the caller's
# display is drawn on:
#   host/tests/with_xvfb.sh build/host/tests/window_tests
# Exits 77 (the test is skipped) where there is no Xvfb.
set -u
command -v Xvfb >/dev/null || { echo "Xvfb is not installed: skipped"; exit 77; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/stillvane-x.XXXXXX")
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
DISPLAY=":$(cat "$tmp/display")" "$@"
