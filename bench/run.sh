#!/usr/bin/env bash
# The benchmark: the app against a bare WebKitGTK window showing the same page (bench/baseline.cc),
# under a private X server and session bus. Prints figures and goals; a miss is reported, not
# failed, so this exits 0 whenever the figures could be taken.
#
#   bash bench/run.sh            (or `make bench`)
# Tunables: BENCH_BUILD (build tree, default build-bench), BENCH_STARTS (start-up runs, 10),
# BENCH_PSS_RUNS (memory runs, 3), BENCH_RT_ROUNDS (round-trip rounds, 3), BENCH_LIST_RUNS
# (listMentions calls, 20), BENCH_TRIAGE_RUNS (Triage renders, 10), BENCH_RELAY_BURSTS (relay
# bursts on each side, 5), BENCH_SYNC_RUNS (syncs against the fake services, 10), BENCH_SYNC_BUILD
# (the build that talks to the fakes, default build-bench-sync), BENCH_KEEP (keep the raw output),
# BENCH_PARTS (which parts run: any of startup memory bridge list triage relay sync).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

# A private session bus, gone when the run ends. It starts nothing on demand: a keyring daemon
# activated by the app's first keychain read would use the home directory's keyrings, and then
# own the name before the run's own unlocked keyring starts.
if [ -z "${STILLVANE_BENCH_IN_BUS:-}" ]; then
  STILLVANE_BENCH_IN_BUS=1 exec dbus-run-session --config-file="$ROOT/e2e/session-bus.conf" -- bash "$0" "$@" \
    > >(grep --line-buffered -v '^SpiRegistry daemon') 2> >(grep --line-buffered -v '^dbus-daemon' >&2)
fi

BUILD=${BENCH_BUILD:-build-bench}
STARTS=${BENCH_STARTS:-10}
PSS_RUNS=${BENCH_PSS_RUNS:-3}
RT_ROUNDS=${BENCH_RT_ROUNDS:-3}
LIST_RUNS=${BENCH_LIST_RUNS:-20}
TRIAGE_RUNS=${BENCH_TRIAGE_RUNS:-10}
RELAY_BURSTS=${BENCH_RELAY_BURSTS:-5}
SYNC_RUNS=${BENCH_SYNC_RUNS:-10}
SYNC_BUILD=${BENCH_SYNC_BUILD:-build-bench-sync}
PARTS=" ${BENCH_PARTS:-startup memory bridge list triage relay sync} "
CALLS=10000
LIST_ROWS=10000
TRIAGE_ROWS=1000
RELAY_CALLS=1000
has() { [[ $PARTS == *" $1 "* ]]; }

# Its own build tree: the shipped settings, plus the benchmark programs (the app with the timing
# probe among them).
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DSTILLVANE_BENCH_PROBES=ON -DBUILD_TESTING=OFF >/dev/null
fi
echo "Building the benchmark programs in $BUILD/ ..."
cmake --build "$BUILD" -j"$(nproc)" >"$BUILD/bench-build.log" 2>&1 || {
  tail -30 "$BUILD/bench-build.log"; exit 1; }

APP=$ROOT/$BUILD/bench/stillvane
APP_HW=$ROOT/$BUILD/bench/stillvane_hw
BASE=$ROOT/$BUILD/bench/bench_baseline
LAUNCH=$ROOT/$BUILD/bench/bench_launch
HTTP_SERVER=$ROOT/$BUILD/bench/bench_http_server
HTTP_DIRECT=$ROOT/$BUILD/bench/bench_http_direct
FDPEAK=$ROOT/$BUILD/bench/bench_fdpeak

# The sync benchmark's build: the page talks to the fake services on their fixed loopback ports
# (the same settings e2e/build-e2e.sh takes from the fakes' configuration), with the probe, and
# the shipped five-minute poll, so no background poll falls inside the timed runs.
if has sync; then
  if [ ! -f "$SYNC_BUILD/CMakeCache.txt" ]; then
    mapfile -t fake_settings < <(node --input-type=module -e '
      const { buildSettings } = await import(process.argv[1]);
      for (const [name, value] of Object.entries(buildSettings())) console.log(`-D${name}=${value}`);
    ' "$ROOT/e2e/fake-services/config.mjs")
    cmake -S . -B "$SYNC_BUILD" -DSTILLVANE_BENCH_PROBES=ON -DBUILD_TESTING=OFF "${fake_settings[@]}" \
      -DSTILLVANE_POLL_INTERVAL_MS=300000 >/dev/null
  fi
  echo "Building the app against the fake services in $SYNC_BUILD/ ..."
  cmake --build "$SYNC_BUILD" -j"$(nproc)" >"$SYNC_BUILD/bench-build.log" 2>&1 || {
    tail -30 "$SYNC_BUILD/bench-build.log"; exit 1; }
fi
APP_SYNC=$ROOT/$SYNC_BUILD/bench/stillvane

WORK=$(mktemp -d)
XVFB_PID=
DRIVER_PID=
SERVER_PID=
FAKES_PID=
KEYRING_PID=
cleanup() {
  [ -n "$DRIVER_PID" ] && kill "$DRIVER_PID" 2>/dev/null || true
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  [ -n "$FAKES_PID" ] && kill "$FAKES_PID" 2>/dev/null || true
  [ -n "$KEYRING_PID" ] && kill "$KEYRING_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  if [ -n "${BENCH_KEEP:-}" ]; then echo "Raw output kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# A private X server on a display it picks itself.
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || { echo "Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$WORK/display")"

# Nothing of this run lands in the user's own folders.
mkdir -m 700 "$WORK/runtime"
export XDG_RUNTIME_DIR=$WORK/runtime XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config \
  XDG_CACHE_HOME=$WORK/cache HOME=$WORK/home
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$HOME"

launch() { "$LAUNCH" --log "$WORK/programs.log" "$@"; }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "NA";
  else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One discarded start each: the accessibility bus and the disk cache are warm for every measured run.
for p in "$APP" "$BASE" "$APP_HW"; do launch -- "$p" >/dev/null || true; done

: >"$WORK/start.app"; : >"$WORK/start.base"; : >"$WORK/start.hw"
: >"$WORK/pss-lines"; : >"$WORK/dist.app"; : >"$WORK/dist.base"; : >"$WORK/dist.hw"
: >"$WORK/pss.app"; : >"$WORK/pss.base"; : >"$WORK/pss.hw"
: >"$WORK/rt.app"; : >"$WORK/rt.base"; : >"$WORK/list.app"; : >"$WORK/triage.app"
: >"$WORK/relay.app"; : >"$WORK/relay.direct"; : >"$WORK/relay.shared"; : >"$WORK/sync.app"

has startup && echo "Start-up: $STARTS runs each, interleaved ..."
has startup && for _ in $(seq "$STARTS"); do
  launch -- "$APP" | field startup_ms >>"$WORK/start.app"
  launch -- "$BASE" | field startup_ms >>"$WORK/start.base"
  launch -- "$APP_HW" | field startup_ms >>"$WORK/start.hw"
done

has memory && echo "Memory: $PSS_RUNS runs each, 5 s after the first page call ..."
has memory && for _ in $(seq "$PSS_RUNS"); do
  for k in app base hw; do
    case $k in app) p=$APP ;; base) p=$BASE ;; hw) p=$APP_HW ;; esac
    line=$(launch --pss-after-ms 5000 -- "$p")
    echo "$line" >>"$WORK/pss-lines"
    echo "$line" | field pss_kb >>"$WORK/pss.$k"
    echo "$line" | field distinct_kb | grep -v NA >>"$WORK/dist.$k" || true
  done
done

free_port() {
  node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => {
    console.log(s.address().port); s.close(); });"
}
# Runs a driver script with a fresh WebKitWebDriver: output file, script, its arguments after the
# port (the script finds the driver's PID in BENCH_DRIVER_PID). The program's stderr, where the probe
# writes, lands in the output file through the driver.
driven() {
  local out=$1 script=$2; shift 2
  local port; port=$(free_port)
  : >"$out"
  # Appending, both of them: the driver and the script write to the same file.
  WebKitWebDriver --port="$port" >>"$out" 2>&1 &
  DRIVER_PID=$!
  BENCH_DRIVER_PID=$DRIVER_PID node "$script" "$port" "$@" >>"$out" 2>&1 || { echo "$script failed:" >&2; tail -20 "$out" >&2; }
  sleep 0.3
  kill "$DRIVER_PID" 2>/dev/null || true
  wait "$DRIVER_PID" 2>/dev/null || true
  DRIVER_PID=
}
roundtrip() { driven "$2" bench/roundtrip.mjs "$1"; }

has bridge && echo "Bridge: $CALLS sequential calls, then 5 bursts of $CALLS concurrent, $RT_ROUNDS rounds each, through WebKitWebDriver ..."
has bridge && for r in $(seq "$RT_ROUNDS"); do
  roundtrip "$APP" "$WORK/rt.app.$r"; cat "$WORK/rt.app.$r" >>"$WORK/rt.app"
  roundtrip "$BASE" "$WORK/rt.base.$r"; cat "$WORK/rt.base.$r" >>"$WORK/rt.base"
done

# A configuration directory whose database holds the schema, a user name (so the page opens on
# Triage) and `$2` mentions, a quarter in each status, in each bucket.
seed_config() { # directory, mentions
  local db="$1/app.stillvane.Stillvane/stillvane.db"
  mkdir -p -m 700 "$(dirname "$db")"
  { cat host/migrations/0001_create_core_tables.sql host/migrations/0002_add_preferences_table.sql
    echo "INSERT INTO preferences (key, value) VALUES ('userName', 'Bench');"
    if [ "$2" -gt 0 ]; then echo "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < $2)
      INSERT INTO mentions SELECT 'seed-' || i, 'slack', 'slack', 'Author ' || (i % 37),
        'Channel ' || (i % 50) || ' — release planning thread',
        'Could you take a look at the rollout plan before the review on Thursday? ' || i ||
          ' There are a couple of open questions about the migration order.',
        'Could you take a look at the rollout plan before the review on Thursday? ' || i ||
          ' There are a couple of open questions about the migration order.', 'https://example.test/archives/C' || i,
        CASE WHEN i % 5 = 0 THEN 'Fri' END,
        CASE i % 4 WHEN 0 THEN 'overdue' WHEN 1 THEN 'today' WHEN 2 THEN 'week' ELSE 'someday' END,
        CASE WHEN i % 7 = 0 THEN 'Thanks, I will look today.' END, 'thread-' || (i % 200), NULL,
        CASE (i / 4) % 4 WHEN 0 THEN 'new' WHEN 1 THEN 'draft_ready' WHEN 2 THEN 'snoozed' ELSE 'done' END,
        strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
      FROM seq;"; fi
  } | sqlite3 "$db"
}

if has list; then
  echo "Store: listMentions of $LIST_ROWS stored mentions, $LIST_RUNS calls ..."
  seed_config "$WORK/config-list" "$LIST_ROWS"
  XDG_CONFIG_HOME=$WORK/config-list driven "$WORK/list.app" bench/store.mjs "$APP" list "$LIST_RUNS"
fi
if has triage; then
  echo "Triage: render of $TRIAGE_ROWS new mentions, $TRIAGE_RUNS runs ..."
  seed_config "$WORK/config-triage" 0
  XDG_CONFIG_HOME=$WORK/config-triage driven "$WORK/triage.app" bench/store.mjs "$APP" triage "$TRIAGE_RUNS" "$TRIAGE_ROWS"
fi

if has relay; then
  echo "Relay: $RELAY_BURSTS bursts of $RELAY_CALLS concurrent GETs on loopback, through the bridge and directly with libsoup ..."
  "$HTTP_SERVER" >"$WORK/server.port" 2>"$WORK/server.log" &
  SERVER_PID=$!
  for _ in $(seq 100); do [ -s "$WORK/server.port" ] && break; sleep 0.05; done
  RELAY_URL="http://127.0.0.1:$(head -1 "$WORK/server.port")/api/conversations.history?channel=C1"
  # Loopback only: nothing may go through a proxy the environment names.
  export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
  driven "$WORK/relay.app" bench/relay.mjs "$APP" "$FDPEAK" "$RELAY_URL" "$RELAY_CALLS" "$RELAY_BURSTS"
  "$HTTP_DIRECT" --per-call-session --calls "$RELAY_CALLS" --bursts $((RELAY_BURSTS + 1)) "$RELAY_URL" \
    | tail -n +2 >"$WORK/relay.direct"
  "$HTTP_DIRECT" --calls "$RELAY_CALLS" --bursts $((RELAY_BURSTS + 1)) "$RELAY_URL" | tail -n +2 >"$WORK/relay.shared"
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=
fi

if has sync; then
  echo "Sync: one full sync against the fake services (20 Slack matches naming 10 people, 20 unread mails), $SYNC_RUNS runs, beside the same requests from a plain script ..."
  export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
  # An unlocked keyring on this run's bus: the connectors' tokens live there, as in the product.
  printf %s bench-keyring-password | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$WORK/keyring.log" 2>&1 &
  KEYRING_PID=$!
  gdbus wait --session --timeout=10 org.freedesktop.secrets || { echo "the keyring did not start" >&2; cat "$WORK/keyring.log" >&2; exit 1; }
  # The fake services' ports are fixed (the build knows only those): another run may hold them
  # for a while, so wait for them rather than fail.
  for attempt in $(seq 60); do
    : >"$WORK/fakes.out"
    node e2e/fake-services/server.mjs >"$WORK/fakes.out" 2>"$WORK/fakes.log" &
    FAKES_PID=$!
    for _ in $(seq 100); do [ -s "$WORK/fakes.out" ] && break; kill -0 "$FAKES_PID" 2>/dev/null || break; sleep 0.05; done
    [ -s "$WORK/fakes.out" ] && break
    wait "$FAKES_PID" 2>/dev/null || true
    FAKES_PID=
    grep -q EADDRINUSE "$WORK/fakes.log" || { cat "$WORK/fakes.log" >&2; exit 1; }
    [ "$attempt" = 1 ] && echo "  the fake services' ports are taken (another run?); waiting ..."
    sleep 5
  done
  [ -n "$FAKES_PID" ] || { echo "the fake services' ports stayed taken" >&2; exit 1; }
  seed_config "$WORK/config-sync" 0
  sqlite3 "$WORK/config-sync/app.stillvane.Stillvane/stillvane.db" <<'SQL'
INSERT INTO connections (connector_id, provider, connected_as, status, connected_at) VALUES
  ('slack', 'Slack', 'Acme Corp', 'connected', strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  ('outlook', 'Microsoft', 'zoe.rivera@contoso.example', 'connected', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
SQL
  XDG_CONFIG_HOME=$WORK/config-sync driven "$WORK/sync.app" bench/sync.mjs "$APP_SYNC" "$SYNC_RUNS"
  kill "$FAKES_PID" 2>/dev/null || true
  wait "$FAKES_PID" 2>/dev/null || true
  FAKES_PID=
  kill "$KEYRING_PID" 2>/dev/null || true
  wait "$KEYRING_PID" 2>/dev/null || true
  KEYRING_PID=
fi

# The median over the rounds of one probe figure.
probe() { { grep "^bench-probe $2 " "$1" || true; } | field "$3" | median; }

S_APP=$(median <"$WORK/start.app"); S_BASE=$(median <"$WORK/start.base"); S_HW=$(median <"$WORK/start.hw")
P_APP=$(median <"$WORK/pss.app"); P_BASE=$(median <"$WORK/pss.base"); P_HW=$(median <"$WORK/pss.hw")
D_APP=$(median <"$WORK/dist.app"); D_BASE=$(median <"$WORK/dist.base"); D_HW=$(median <"$WORK/dist.hw")
RM_APP=$(probe "$WORK/rt.app" sequential median_us); RM_BASE=$(probe "$WORK/rt.base" sequential median_us)
R9_APP=$(probe "$WORK/rt.app" sequential p99_us); R9_BASE=$(probe "$WORK/rt.base" sequential p99_us)
RC_APP=$(probe "$WORK/rt.app" concurrent total_us); RC_BASE=$(probe "$WORK/rt.base" concurrent total_us)
HS_APP=$(probe "$WORK/rt.app" sequential handler_median_us); HS_BASE=$(probe "$WORK/rt.base" sequential handler_median_us)
HC_APP=$(probe "$WORK/rt.app" concurrent handler_median_us); HC_BASE=$(probe "$WORK/rt.base" concurrent handler_median_us)
L_APP=$(probe "$WORK/list.app" list-mentions total_us)
T_APP=$(probe "$WORK/triage.app" triage-render total_us)
T_ALL=$({ grep '^page-triage' "$WORK/triage.app" || true; } | field all_painted_ms | awk '{ print $1 * 1000 }' | median)
H_APP=$(probe "$WORK/relay.app" relay total_us)
H_DIRECT=$(field total_us <"$WORK/relay.direct" | median)
H_SHARED=$(field total_us <"$WORK/relay.shared" | median)
F_APP=$({ grep '^relay-burst' "$WORK/relay.app" || true; } | field peak_fds | median)
F_DIRECT=$(field peak_fds <"$WORK/relay.direct" | median)
Y_APP=$(probe "$WORK/sync.app" sync total_us)
Y_FETCH=$({ grep '^sync-run' "$WORK/sync.app" || true; } | field direct_fetch_ms | awk '{ print $1 * 1000 }' | median)
Y_FRESH=$({ grep '^sync-run' "$WORK/sync.app" || true; } | field direct_fresh_ms | awk '{ print $1 * 1000 }' | median)

abs_row() { # metric, ours, goal (in shown units), unit scale divisor, decimals
  awk -v m="$1" -v a="$2" -v g="$3" -v d="$4" -v p="$5" 'BEGIN {
    if (a == "" || a == "NA") { printf "%-58s %10s %10s %7s %7s  %s\n", m, "NA", "-", "-", "<=" g, "NO DATA"; exit }
    printf "%-58s %10." p "f %10s %7s %7s  %s\n", m, a / d, "-", "-", "<=" g, (a / d <= g ? "PASS" : "MISS") }'
}

row() { # metric, ours, baseline, goal ratio, unit scale divisor, decimals
  awk -v m="$1" -v a="$2" -v b="$3" -v g="$4" -v d="$5" -v p="$6" 'BEGIN {
    if (a == "" || b == "" || a == "NA" || b == "NA") {
      printf "%-58s %10s %10s %7s %7s  %s\n", m, (a == "" ? "NA" : a), (b == "" ? "NA" : b), "-", "<=" g "x", "NO DATA"; exit }
    r = a / b
    printf "%-58s %10." p "f %10." p "f %6.2fx %7s  %s\n", m, a / d, b / d, r, "<=" g "x", (r <= g ? "PASS" : "MISS") }'
}

echo
echo "Stillvane against a bare WebKitGTK window (same page, same settings), under Xvfb"
printf "%-58s %10s %10s %7s %7s  %s\n" metric ours baseline ratio goal result
row "start-up: exec to first page call, ms (median of $STARTS)" "$S_APP" "$S_BASE" 1.1 1 1
row "memory: PSS of process tree at +5 s, MB (median of $PSS_RUNS)" "$P_APP" "$P_BASE" 1.1 1024 1
row "memory: tree's distinct resident pages at +5 s, MB" "$D_APP" "$D_BASE" 1.1 1024 1
row "round trip, median of $CALLS sequential, us" "$RM_APP" "$RM_BASE" 1.2 1 1
row "round trip, p99 of $CALLS sequential, us" "$R9_APP" "$R9_BASE" 1.2 1 1
row "$CALLS concurrent calls (Promise.all), ms per burst" "$RC_APP" "$RC_BASE" 1.2 1000 1
row "$RELAY_CALLS concurrent http_get_json on loopback, total ms *" "$H_APP" "$H_DIRECT" 1.5 1000 1
row "$RELAY_CALLS concurrent http_get_json, peak open descriptors *" "$F_APP" "$F_DIRECT" 1.5 1 0
row "full sync (20 + 20 mentions), click to reloaded list, ms *" "$Y_APP" "$Y_FETCH" 1.3 1000 1
abs_row "listMentions of $LIST_ROWS stored mentions, ms (median of $LIST_RUNS)" "$L_APP" 120 1000 1
abs_row "Triage render of $TRIAGE_ROWS new mentions, data to painted, ms" "$T_APP" 150 1000 1
awk -v m="  the same, until all $TRIAGE_ROWS cards are in the document, ms" -v a="$T_ALL" 'BEGIN {
  if (a == "" || a == "NA") printf "%-58s %10s %10s %7s %7s  %s\n", m, "NA", "-", "-", "-", "no goal"
  else printf "%-58s %10.1f %10s %7s %7s  %s\n", m, a / 1000, "-", "-", "-", "no goal" }'
echo "(timed in the host; sequential: median over $RT_ROUNDS rounds; concurrent: median of $((RT_ROUNDS * 5)) bursts;"
echo " * baseline: the same requests from a plain libsoup program, a session per request, median of $RELAY_BURSTS bursts;"
echo " the two store rows have absolute goals; Triage: median of $TRIAGE_RUNS renders, painted = the first screen of the"
echo " new list (count line and cards), the view adds the rest a batch after each paint; all cards: page clock;"
echo " sync: median of $SYNC_RUNS, baseline the same GETs from a node script with fetch, in the connectors' order)"

has bridge && echo
has bridge && echo "Time inside the host's message handler per call (its share of the round trip, no goal)"
has bridge && printf "%-58s %10s %10s %7s\n" metric ours baseline diff
has bridge && awk -v a="$HS_APP" -v b="$HS_BASE" 'BEGIN { printf "%-58s %10.1f %10.1f %+7.1f\n", "handler, median in the sequential run, us", a, b, a - b }'
has bridge && awk -v a="$HC_APP" -v b="$HC_BASE" 'BEGIN { printf "%-58s %10.1f %10.1f %+7.1f\n", "handler, median in the concurrent run, us", a, b, a - b }'

if has list || has triage; then
  echo
  echo "Store, the page's own clock (1 ms resolution) and the Triage runs one by one:"
  grep '^page-list' "$WORK/list.app" | sed 's/^/  /' || true
  grep '^page-triage' "$WORK/triage.app" | sed 's/^/  /' || true
  { grep '^bench-probe triage-render ' "$WORK/triage.app" || true; } | field total_us |
    awk '{ printf "%s%.1f", (NR > 1 ? " " : "  host-timed data to painted, ms: "), $1 / 1000 } END { print "" }'
fi

if has relay; then
  echo
  echo "Relay bursts (ms and descriptors; rest = open before the burst):"
  grep '^relay-burst' "$WORK/relay.app" | sed 's/^/  app, page clock: /' || true
  { grep '^bench-probe relay ' "$WORK/relay.app" || true; } | field total_us |
    awk '{ printf "%s%.1f", (NR > 1 ? " " : "  app, host-timed total ms: "), $1 / 1000 } END { print "" }'
  sed 's/^/  /' "$WORK/relay.direct" "$WORK/relay.shared"
  awk -v a="$H_SHARED" 'BEGIN { if (a != "NA") printf "  one shared session (its connection limits raised), median total: %.1f ms\n", a / 1000 }'
  cat "$WORK/server.log" | sed 's/^/  /'
fi

if has sync; then
  echo
  echo "Sync runs, one by one (ms; app: host-timed click to list, page clock to list and to the painted cards;"
  echo "direct: fetch with its connection pool, and node:http with a new connection per request):"
  { grep '^bench-probe sync ' "$WORK/sync.app" || true; } | field total_us |
    awk '{ printf "%s%.1f", (NR > 1 ? " " : "  app, host-timed: "), $1 / 1000 } END { print "" }'
  grep '^sync-run' "$WORK/sync.app" | sed 's/^/  /' || true
  awk -v a="$Y_APP" -v b="$Y_FRESH" 'BEGIN { if (a != "NA" && b != "NA") printf "  against a new connection per request (median %.1f ms): %.2fx\n", b / 1000, a / b }'
fi

has startup && has memory || exit 0
echo
echo "Hardware acceleration policy, the app alone (a product decision, no goal)"
printf "%-58s %10s %10s %7s\n" metric "off (now)" "on" "on/off"
awk -v a="$S_APP" -v b="$S_HW" 'BEGIN { printf "%-58s %10.1f %10.1f %6.2fx\n", "start-up: exec to first page call, ms", a, b, b / a }'
awk -v a="$P_APP" -v b="$P_HW" 'BEGIN { printf "%-58s %10.1f %10.1f %6.2fx\n", "memory: PSS of process tree at +5 s, MB", a / 1024, b / 1024, b / a }'
[ "$D_APP" != NA ] && [ "$D_HW" != NA ] && awk -v a="$D_APP" -v b="$D_HW" 'BEGIN { printf "%-58s %10.1f %10.1f %6.2fx\n", "memory: tree'"'"'s distinct resident pages, MB", a / 1024, b / 1024, b / a }'

echo
echo "Memory runs (kB), in order:"
sed 's/^/  /' "$WORK/pss-lines"
echo "Page's own clock (1 ms resolution):"
grep '^page-view' "$WORK/rt.app" | sed 's/^page-view/  ours:    /' || true
grep '^page-view' "$WORK/rt.base" | sed 's/^page-view/  baseline:/' || true
