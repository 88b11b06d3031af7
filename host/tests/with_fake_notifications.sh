#!/usr/bin/env bash
# Runs a command (the notification tests) on a private session bus whose notification server is
# the whole-app tests' fake, which records what it is sent and clicks on request:
#   host/tests/with_fake_notifications.sh build/e2e/fake_notifications build/host/tests/host_tests \
#     --gtest_filter='NotifyServer*'
# Nothing of the caller's desktop is used: its bus and its notification server stay untouched.
set -u
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != --inside-session ]; then
  exec env -u DBUS_SESSION_BUS_ADDRESS -u XDG_CURRENT_DESKTOP \
    dbus-run-session --config-file="$here/keyring-bus.conf" -- bash "$0" --inside-session "$@"
fi
shift
fake=$1
shift

tmp=$(mktemp -d "${TMPDIR:-/tmp}/stillvane-notify.XXXXXX")
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

export STILLVANE_TEST_NOTIFICATIONS=$tmp/notifications.jsonl
: >"$STILLVANE_TEST_NOTIFICATIONS"
"$fake" "$STILLVANE_TEST_NOTIFICATIONS" &
fake_pid=$!
if ! gdbus wait --session --timeout=10 org.freedesktop.Notifications; then
  echo "with_fake_notifications: org.freedesktop.Notifications did not appear" >&2
  exit 2
fi
"$@"
