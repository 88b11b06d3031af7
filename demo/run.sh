#!/usr/bin/env bash
# The demo: the app, built against the local fake services, on the user's own desktop with a
# throwaway profile, so anyone can try it without accounts. Everything started here is stopped by
# its PID, and the profile is removed, when the app quits (tray "Quit") or this script is stopped.
#   demo/run.sh [--bin PATH] [--automation]
#     --bin PATH     the build to run [build-demo/stillvane, which `make demo` builds]
#     --automation   passed to the app, so WebKitWebDriver can drive it (for the whole-app test)
#
# The app's session bus is a private one. On it run a throwaway, unlocked keyring, so the demo's
# tokens never land among the user's own keyring items (where they would replace a real
# Stillvane's, which have the same attributes), and bus-bridge, which shows the app's tray icon
# and notifications on the desktop's bus and lets nothing else through.
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bin=build-demo/stillvane
app_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=${2:?--bin needs a path}; shift 2 ;;
    --automation) app_args+=(--automation); shift ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
done
bin=$(realpath -e "$bin" 2>/dev/null) || { echo "demo: no app binary; run make demo" >&2; exit 2; }
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || { echo "demo: no display to show the window on" >&2; exit 2; }
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetId >/dev/null 2>&1 || { echo "demo: no desktop session bus" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/stillvane-demo.XXXXXX")
pids=()
app_pid=
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; then wait "$app_pid" 2>/dev/null; fi
  # Last started, first stopped: the bus goes after everything on it.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() {
  echo "demo: $1" >&2
  [ -n "${2:-}" ] && [ -s "$2" ] && cat "$2" >&2
  exit 1
}
waitfor() { # waitfor SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.1; done
}

# The private bus, with no service directories: it starts nothing on demand.
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$tmp/bus.conf" --nofork --print-address=3 3>"$tmp/bus.address" 2>"$tmp/bus.log" &
pids+=($!)
waitfor 10 test -s "$tmp/bus.address" || fail "the private bus did not start" "$tmp/bus.log"
private_bus=$(head -n1 "$tmp/bus.address")
on_private() { env DBUS_SESSION_BUS_ADDRESS="$private_bus" "$@"; }

# The throwaway keyring keeps its files and control socket in the profile, away from the user's.
mkdir -p "$tmp/keyring-runtime" "$tmp/profile/config" "$tmp/profile/data" "$tmp/profile/cache"
chmod 700 "$tmp/keyring-runtime"
printf %s stillvane-demo | env -u GNOME_KEYRING_CONTROL -u SSH_AUTH_SOCK DBUS_SESSION_BUS_ADDRESS="$private_bus" \
  XDG_RUNTIME_DIR="$tmp/keyring-runtime" XDG_DATA_HOME="$tmp/profile/data" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$tmp/keyring.log" 2>&1 &
pids+=($!)
on_private gdbus wait --session --timeout=10 org.freedesktop.secrets || fail "the demo keyring did not start" "$tmp/keyring.log"

# The bridge to the desktop's tray and notifications.
cc -O1 -o "$tmp/bus-bridge" demo/bus-bridge.c $(pkg-config --cflags --libs gio-2.0) 2>"$tmp/cc.log" \
  || fail "could not build the bus bridge" "$tmp/cc.log"
"$tmp/bus-bridge" "$private_bus" >"$tmp/bridge.out" 2>"$tmp/bridge.log" &
pids+=($!)
waitfor 10 grep -qs '^ready$' "$tmp/bridge.out" || fail "the bus bridge did not start" "$tmp/bridge.log"

# The profile: the stand-in browser as its web browser, and preferences that let the next poll's
# newcomers through at once (real-time nudges, no quiet hours) instead of at a digest slot.
export XDG_CONFIG_HOME=$tmp/profile/config XDG_DATA_HOME=$tmp/profile/data XDG_CACHE_HOME=$tmp/profile/cache
e2e/fake-services/install-browser.sh "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$tmp/browser.log" >/dev/null \
  || fail "could not install the stand-in browser"
mkdir -p "$XDG_CONFIG_HOME/app.stillvane.Stillvane"
sqlite3 "$XDG_CONFIG_HOME/app.stillvane.Stillvane/stillvane.db" \
  "CREATE TABLE IF NOT EXISTS preferences (key text PRIMARY KEY, value text NOT NULL);
   INSERT OR REPLACE INTO preferences (key, value) VALUES ('digestCadence', 'realtime'), ('quietHoursEnabled', 'false');" \
  || fail "could not write the demo's preferences"

# The fake services, on the ports the demo build talks to.
node e2e/fake-services/server.mjs >"$tmp/fakes.out" 2>"$tmp/fakes.log" &
pids+=($!)
waitfor 10 grep -qs '"origins"' "$tmp/fakes.out" \
  || fail "the fake services did not start (is another demo or test run using 127.0.0.1:18080-18086?)" "$tmp/fakes.log"
admin=http://127.0.0.1:18081/__admin

# After the first Slack sync, two new mentions arrive, for the next poll to announce.
node --input-type=module -e '
  const admin = process.argv[1];
  const synced = async () => (await (await fetch(`${admin}/requests?service=slackApi`)).json())
    .some((r) => r.path.startsWith("/api/search.messages") && r.status === 200);
  while (!(await synced().catch(() => false))) await new Promise((r) => setTimeout(r, 500));
  for (const message of [
    { channel: "C024BE91L", user: "U3", threadTs: "1714554000.123456",
      text: "<@U1> one more thing for the release notes: the migration guide link is broken" },
    { channel: "C05DESIGN", user: "U2", text: "<@U1> which of the two pricing tables should ship?" },
  ]) {
    const answer = await fetch(`${admin}/slack/messages`, { method: "POST",
      headers: { "content-type": "application/json" }, body: JSON.stringify(message) });
    if (!answer.ok) throw new Error(`could not add a Slack message: ${answer.status} ${await answer.text()}`);
  }
' "$admin" 2>"$tmp/newcomers.log" &
pids+=($!)

# The desktop's accessibility bus, where screen readers look, is not on the private bus.
a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress 2>/dev/null \
  | sed -n "s/^('\(.*\)',)$/\1/p")
if [ -n "$a11y" ]; then a11y_env=(AT_SPI_BUS_ADDRESS="$a11y"); else a11y_env=(NO_AT_BRIDGE=1); fi
no_proxy_list=127.0.0.1,localhost${no_proxy:+,$no_proxy}

cat <<TEXT
Stillvane demo: fake Slack, Outlook and Jira & Confluence on 127.0.0.1, a throwaway profile in $tmp.
  In Settings, press Connect on each source: a stand-in browser signs in for you.
  Two new Slack mentions arrive after the first sync; the next poll announces them in a notification.
  Quit from the tray menu (or press Ctrl+C here); everything the demo started stops with it.
TEXT

env -u GTK_USE_PORTAL -u GIO_USE_PORTALS -u GNOME_KEYRING_CONTROL \
  DBUS_SESSION_BUS_ADDRESS="$private_bus" \
  "${a11y_env[@]}" \
  no_proxy="$no_proxy_list" NO_PROXY="$no_proxy_list" \
  "$bin" "${app_args[@]}" >"$tmp/app.log" 2>&1 &
app_pid=$!
echo "demo: app $app_pid, started"
wait "$app_pid"
status=$?
app_pid=
[ "$status" = 0 ] || { echo "demo: the app ended with status $status" >&2; tail -n 20 "$tmp/app.log" >&2; }
exit "$status"
