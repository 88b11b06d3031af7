#!/usr/bin/env bash
# Runs a command (the keychain tests) on a private session bus with an unlocked gnome-keyring:
#   host/tests/with_keyring.sh build/host/tests/host_tests --gtest_filter='KeychainReal*'
# Nothing of the caller's desktop is used: its bus, its keyrings and its home stay untouched.
set -u
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != --inside-session ]; then
  exec env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u XDG_CURRENT_DESKTOP \
    dbus-run-session --config-file="$here/keyring-bus.conf" -- bash "$0" --inside-session "$@"
fi
shift

tmp=$(mktemp -d "${TMPDIR:-/tmp}/stillvane-keyring.XXXXXX")
keyring_pid=
cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache \
       XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The unlock creates the login collection behind the `default` alias, open. Without it the first
# store would open a password prompt that never ends.
printf %s stillvane-test-password | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$tmp/keyring.log" 2>&1 &
keyring_pid=$!
if ! gdbus wait --session --timeout=10 org.freedesktop.secrets; then
  echo "with_keyring: org.freedesktop.secrets did not appear" >&2
  cat "$tmp/keyring.log" >&2
  exit 2
fi

export STILLVANE_TEST_KEYRING=1
"$@"
