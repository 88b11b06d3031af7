#!/usr/bin/env bash
# Whole-app tests: the real binary under a private X server and a private session bus, with fake
# desktop services around it. Everything started here is stopped by PID, and the temporary tree
# is removed, however the run ends. The exit status is the test runner's.
set -uo pipefail

if [ "${1:-}" != --inside-session ]; then
  cd "$(dirname "$0")/.."
  bin=$(realpath -e "${STILLVANE_BIN:-build/stillvane}") || { echo "e2e: no app binary; run make build" >&2; exit 2; }
  tools=$(realpath -e "${STILLVANE_E2E_TOOLS:-$(dirname "$bin")/e2e}") || { echo "e2e: no test tools next to $bin" >&2; exit 2; }
  for t in fake_notifications fake_watcher xwin; do
    [ -x "$tools/$t" ] || { echo "e2e: $tools/$t is missing; build with BUILD_TESTING on" >&2; exit 2; }
  done

  # The tests of the connectors run the build whose page talks to the fake services; without it
  # they fail with a hint and the others still run.
  fakes_bin=$(realpath -e "${STILLVANE_E2E_BIN:-build-e2e/stillvane}" 2>/dev/null) || fakes_bin=
  # The token-exchange relay, from the app's build tree unless named.
  relay_bin=$(realpath -e "${STILLVANE_RELAY_BIN:-$(dirname "$bin")/stillvane-relay}" 2>/dev/null) || relay_bin=

  tmp=$(mktemp -d "${TMPDIR:-/tmp}/stillvane-e2e.XXXXXX")
  xvfb_pid=
  cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
  }
  session_pid=
  # A signal waits for the tests inside the session to stop what they started, then cleans up.
  on_signal() {
    [ -s "$tmp/inside.pid" ] && kill -TERM "$(cat "$tmp/inside.pid")" 2>/dev/null
    [ -n "$session_pid" ] && wait "$session_pid" 2>/dev/null
    exit 130
  }
  trap cleanup EXIT
  trap on_signal INT TERM

  # -displayfd picks a free display number and writes it once the server accepts clients.
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$tmp/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$tmp/display" ] || { echo "e2e: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 2; }

  # Nothing from the caller's desktop may reach the app: its bus, its settings, its home.
  env -u DBUS_SESSION_BUS_ADDRESS -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_KEYRING_CONTROL \
      -u SSH_AUTH_SOCK -u WAYLAND_DISPLAY -u XAUTHORITY \
      DISPLAY=":$(head -n1 "$tmp/display")" E2E_TMP="$tmp" STILLVANE_BIN="$bin" STILLVANE_FAKES_BIN="$fakes_bin" STILLVANE_RELAY_BIN="$relay_bin" \
      E2E_TOOLS="$tools" \
      dbus-run-session --config-file="$PWD/e2e/session-bus.conf" -- bash "$0" --inside-session "$@" \
      3>&2 2>"$tmp/dbus.log" &
  session_pid=$!
  wait "$session_pid"
  status=$?
  [ "$status" = 0 ] || [ ! -s "$tmp/dbus.log" ] || { echo "e2e: the session bus said:" >&2; cat "$tmp/dbus.log" >&2; }
  exit "$status"
fi

# Inside the private session bus. The bus daemon's own messages went to a log; ours go to stderr.
shift
exec 2>&3 3>&-
tmp=$E2E_TMP
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/config XDG_DATA_HOME=$tmp/home/data \
       XDG_CACHE_HOME=$tmp/home/cache XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$tmp/bin"
chmod 700 "$XDG_RUNTIME_DIR"
# Nothing asks for an accessibility bus, virtual file system or settings daemon: the bus could not
# start them anyway.
export NO_AT_BRIDGE=1 GIO_USE_VFS=local GSETTINGS_BACKEND=memory
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

# The desktop's default URL handler, replaced by one that only writes the URL down.
export E2E_OPENED_URLS=$tmp/opened-urls.txt
: >"$E2E_OPENED_URLS"
cat >"$tmp/bin/record-url" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$E2E_OPENED_URLS"
SCRIPT
chmod +x "$tmp/bin/record-url"
cat >"$XDG_DATA_HOME/applications/e2e-url-recorder.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=URL recorder
Exec=$tmp/bin/record-url %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;
NoDisplay=true
DESKTOP
{
  echo "[Default Applications]"
  for s in http https mailto tel; do echo "x-scheme-handler/$s=e2e-url-recorder.desktop"; done
} >"$XDG_CONFIG_HOME/mimeapps.list"

echo $$ >"$tmp/inside.pid"
pids=()
runner_pid=
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
on_signal() {
  # The runner stops the app and the driver it started, by their PIDs, before it exits.
  [ -n "$runner_pid" ] && kill -TERM "$runner_pid" 2>/dev/null && wait "$runner_pid" 2>/dev/null
  exit 130
}
trap stop_all EXIT
trap on_signal INT TERM

wait_for_name() {
  gdbus wait --session --timeout=10 "$1" || { echo "e2e: $1 did not appear on the bus" >&2; exit 2; }
}

# An unlocked login keyring: without the unlock the first store opens a password prompt.
printf %s e2e-keyring-password | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$tmp/keyring.log" 2>&1 &
pids+=($!)
wait_for_name org.freedesktop.secrets

export E2E_NOTIFICATIONS=$tmp/notifications.jsonl E2E_TRAY_ITEMS=$tmp/tray-items.txt
: >"$E2E_NOTIFICATIONS"
: >"$E2E_TRAY_ITEMS"
"$E2E_TOOLS/fake_notifications" "$E2E_NOTIFICATIONS" &
pids+=($!)
"$E2E_TOOLS/fake_watcher" "$E2E_TRAY_ITEMS" &
pids+=($!)
wait_for_name org.freedesktop.Notifications
wait_for_name org.kde.StatusNotifierWatcher

node e2e/run.mjs "$@" &
runner_pid=$!
wait "$runner_pid"
status=$?
exit $status
