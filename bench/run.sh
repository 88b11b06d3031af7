#!/usr/bin/env bash
# The benchmark: the app against a bare WebKitGTK window showing the same page (bench/baseline.cc)
# and against Chromium in app mode, under a private X server and session bus. Prints figures and goals; a miss is reported, not
# failed, so this exits 0 whenever the figures could be taken.
#
#   bash bench/run.sh            (or `make bench`)
# Tunables: BENCH_BUILD (build tree, default build-bench), BENCH_STARTS (start-up runs, 10),
# BENCH_PSS_RUNS (memory runs, 3), BENCH_RT_ROUNDS (round-trip rounds, 3), BENCH_LIST_RUNS
# (listMentions calls, 20), BENCH_TRIAGE_RUNS (Triage renders, 10), BENCH_RELAY_BURSTS (relay
# bursts on each side, 5), BENCH_SYNC_RUNS (syncs against the fake services, 10), BENCH_SYNC_BUILD
# (the build that talks to the fakes, default build-bench-sync), BENCH_KEEP (keep the raw output),
# BENCH_PARTS (which parts run: any of startup memory bridge list root triage big history answer
# relay sync keys search), BENCH_SEARCH_RUNS (typed queries, 10), BENCH_SEARCH_APP (another build's probed app, measured in the search part instead of ours), BENCH_KEYS_RUNS (presses of each key, 30), BENCH_OLD_APP (another build's probed app, started beside ours in the start-up, memory and
# history runs), BENCH_HISTORY_RUNS (starts on each store, 5), BENCH_BIG_RUNS (renders of 25,000, 3).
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
PARTS=" ${BENCH_PARTS:-startup memory bridge list root triage big history answer relay sync keys search} "
HISTORY_RUNS=${BENCH_HISTORY_RUNS:-5}
BIG_RUNS=${BENCH_BIG_RUNS:-3}
OLD_APP=${BENCH_OLD_APP:-}
HISTORY_ROWS=100000
HISTORY_NEW=2000
ROOT_ALL_NEW=10000
BIG_ROWS=25000
CALLS=10000
LIST_ROWS=10000
TRIAGE_ROWS=1000
KEYS_RUNS=${BENCH_KEYS_RUNS:-30}
RELAY_CALLS=1000
SEARCH_RUNS=${BENCH_SEARCH_RUNS:-10}
SEARCH_ROWS=100000
SEARCH_APP=${BENCH_SEARCH_APP:-}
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
# BENCH_SYNC_APP: another probed app built against the fakes, measured instead (an older build, side by side).
APP_SYNC=${BENCH_SYNC_APP:-$ROOT/$SYNC_BUILD/bench/stillvane}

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

# Chromium in app mode, the browser someone would otherwise keep the page in: a fresh profile for
# every start, nothing it would fetch or sync on its own (the network here is loopback only), and
# the launcher's loopback page, whose first script's request counts as its first page call.
CHROMIUM=$(command -v chromium || true)
chromium_launch() { # launcher options...
  [ -n "$CHROMIUM" ] || { echo "startup_ms=NA"; return; }
  local profile; profile=$(mktemp -d "$WORK/chromium.XXXXXX")
  local flags=(--app="http://127.0.0.1:{port}/" --user-data-dir="$profile" --no-first-run --disable-gpu
    --password-store=basic --disable-background-networking --disable-component-update --disable-sync
    --disable-quic)
  # Chromium refuses to run as root with its sandbox on; only then is it turned off.
  [ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
  launch --serve "$@" -- "$CHROMIUM" "${flags[@]}" || true
  rm -rf "$profile"
}
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "NA";
  else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A configuration directory whose database holds the schema, a user name (so the page opens on
# Triage) and `$2` mentions, a quarter in each bucket and, unless `$3` says how many are new, a
# quarter in each status; with `$3`, that many are new, spread evenly through the history, and the
# rest are drafted, snoozed or done. Their ids start `seed-`.
seed_config() { # directory, mentions[, new]
  local db="$1/app.stillvane.Stillvane/stillvane.db"
  local status="CASE (i / 4) % 4 WHEN 0 THEN 'new' WHEN 1 THEN 'draft_ready' WHEN 2 THEN 'snoozed' ELSE 'done' END"
  if [ -n "${3:-}" ]; then
    status="CASE WHEN i % ($2 / $3) = 0 THEN 'new' WHEN i % 3 = 0 THEN 'draft_ready' WHEN i % 3 = 1 THEN 'snoozed' ELSE 'done' END"
  fi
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
        $status,
        strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
      FROM seq;"; fi
  } | sqlite3 "$db"
}

# The start-up and memory runs open on Triage: a user name, no mentions.
seed_config "$XDG_CONFIG_HOME" 0

# One discarded start each: the accessibility bus and the disk cache are warm for every measured run.
for p in "$APP" "$BASE" "$APP_HW" $OLD_APP; do launch --timeout-ms 10000 -- "$p" >/dev/null || true; done
has startup || has memory && chromium_launch >/dev/null

: >"$WORK/start.app"; : >"$WORK/start.base"; : >"$WORK/start.hw"; : >"$WORK/start.chromium"; : >"$WORK/start.old"
: >"$WORK/trace.app"; : >"$WORK/trace.base"; : >"$WORK/trace.old"
: >"$WORK/pss-lines"; : >"$WORK/dist.app"; : >"$WORK/dist.base"; : >"$WORK/dist.hw"; : >"$WORK/dist.chromium"
: >"$WORK/dist.old"; : >"$WORK/pss.app"; : >"$WORK/pss.base"; : >"$WORK/pss.hw"; : >"$WORK/pss.chromium"; : >"$WORK/pss.old"
: >"$WORK/rt.app"; : >"$WORK/rt.base"; : >"$WORK/list.app"; : >"$WORK/triage.app"; : >"$WORK/root.app"; : >"$WORK/big.app"
: >"$WORK/history.lines"
: >"$WORK/keys.app"
: >"$WORK/search.app"
: >"$WORK/relay.app"; : >"$WORK/relay.direct"; : >"$WORK/relay.shared"; : >"$WORK/sync.app"; : >"$WORK/sync-big.app"

# Ours runs on to the Triage's first paint, so each start is also a trace; the first call is the
# start-up figure on every side.
has startup && echo "Start-up: $STARTS runs each, interleaved (ours, bare window, Chromium, ours with acceleration${OLD_APP:+, the other build}) ..."
has startup && for _ in $(seq "$STARTS"); do
  launch --timeout-ms 10000 --until-mark triage-painted -- "$APP" | tee -a "$WORK/trace.app" | field startup_ms >>"$WORK/start.app" || true
  launch --timeout-ms 10000 --until-mark load-finished -- "$BASE" | tee -a "$WORK/trace.base" | field startup_ms >>"$WORK/start.base" || true
  chromium_launch | field startup_ms >>"$WORK/start.chromium"
  launch -- "$APP_HW" | field startup_ms >>"$WORK/start.hw"
  if [ -n "$OLD_APP" ]; then
    launch --timeout-ms 10000 --until-mark triage-painted -- "$OLD_APP" | tee -a "$WORK/trace.old" | field startup_ms >>"$WORK/start.old" || true
  fi
done

has memory && echo "Memory: $PSS_RUNS runs each, 5 s after the first page call ..."
has memory && for _ in $(seq "$PSS_RUNS"); do
  for k in app base chromium hw old; do
    case $k in
      app) line=$(launch --pss-after-ms 5000 -- "$APP") ;;
      base) line=$(launch --pss-after-ms 5000 -- "$BASE") ;;
      hw) line=$(launch --pss-after-ms 5000 -- "$APP_HW") ;;
      chromium) line=$(chromium_launch --pss-after-ms 5000) ;;
      old) [ -n "$OLD_APP" ] || continue; line=$(launch --pss-after-ms 5000 -- "$OLD_APP") ;;
    esac
    echo "$k: $line" >>"$WORK/pss-lines"
    echo "$line" | field pss_kb >>"$WORK/pss.$k"
    echo "$line" | field distinct_kb | grep -v NA >>"$WORK/dist.$k" || true
  done
done

# Start-up and memory against the store's size: an empty store, and a year of history (100,000
# mentions, 2,000 of them new), interleaved. Start-up runs to the Triage's first paint of the
# list; memory is the web processes' own, 3 s after that paint.
if has history; then
  echo "History: $HISTORY_RUNS starts each on an empty store and on $HISTORY_ROWS stored ($HISTORY_NEW new) ..."
  seed_config "$WORK/config-empty" 0
  seed_config "$WORK/config-history" "$HISTORY_ROWS" "$HISTORY_NEW"
  # The other build, when given, starts on copies of the same two stores, between ours.
  if [ -n "$OLD_APP" ]; then
    for c in empty history; do cp -r "$WORK/config-$c" "$WORK/config-old-$c"; done
  fi
  history_start() { # store, launcher options...: the start on that store by the build it belongs to
    local c=$1 app=$APP; shift
    [[ $c != old-* ]] || app=$OLD_APP
    XDG_CONFIG_HOME=$WORK/config-$c launch --timeout-ms 60000 --until-mark triage-painted "$@" -- "$app"
  }
  for c in empty history ${OLD_APP:+old-empty old-history}; do history_start "$c" >/dev/null || true; done
  for _ in $(seq "$HISTORY_RUNS"); do
    for c in empty history ${OLD_APP:+old-empty old-history}; do
      line=$(history_start "$c" --pss-after-ms 3000 || true)
      echo "$c: $line" >>"$WORK/history.lines"
    done
  done
fi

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


if has list; then
  echo "Store: listMentions of $LIST_ROWS stored mentions, $LIST_RUNS calls ..."
  seed_config "$WORK/config-list" "$LIST_ROWS"
  XDG_CONFIG_HOME=$WORK/config-list driven "$WORK/list.app" bench/store.mjs "$APP" list "$LIST_RUNS"
fi
if has root; then
  echo "Store: the root's list read, $LIST_RUNS calls, with $HISTORY_ROWS stored ($HISTORY_NEW new), then $ROOT_ALL_NEW stored (all new) ..."
  seed_config "$WORK/config-root-history" "$HISTORY_ROWS" "$HISTORY_NEW"
  XDG_CONFIG_HOME=$WORK/config-root-history driven "$WORK/root.app" bench/store.mjs "$APP" root "$LIST_RUNS" root-history
  seed_config "$WORK/config-root-new" "$ROOT_ALL_NEW" "$ROOT_ALL_NEW"
  XDG_CONFIG_HOME=$WORK/config-root-new driven "$WORK/root.new" bench/store.mjs "$APP" root "$LIST_RUNS" root-new
  cat "$WORK/root.new" >>"$WORK/root.app"
fi
if has big; then
  echo "Triage: $BIG_ROWS new mentions, data to the first screen painted, then ten screens scrolled, $BIG_RUNS runs ..."
  seed_config "$WORK/config-big" 0
  XDG_CONFIG_HOME=$WORK/config-big driven "$WORK/big.app" bench/store.mjs "$APP" triage "$BIG_RUNS" "$BIG_ROWS" scroll
fi
if has triage; then
  echo "Triage: render of $TRIAGE_ROWS new mentions, $TRIAGE_RUNS runs ..."
  seed_config "$WORK/config-triage" 0
  XDG_CONFIG_HOME=$WORK/config-triage driven "$WORK/triage.app" bench/store.mjs "$APP" triage "$TRIAGE_RUNS" "$TRIAGE_ROWS"
fi

if has keys; then
  echo "Triage keys: $TRIAGE_ROWS new mentions, $KEYS_RUNS presses of j, then of e ..."
  seed_config "$WORK/config-keys" "$TRIAGE_ROWS" "$TRIAGE_ROWS"
  XDG_CONFIG_HOME=$WORK/config-keys driven "$WORK/keys.app" bench/keys.mjs "$APP" "$KEYS_RUNS" "$TRIAGE_ROWS"
fi

# Search over a year of mentions written by the released version: this start upgrades the file
# and builds the search index, then queries of 12 characters are typed into the palette. After the
# run: the index build's own time as the migration recorded it, and the file's size with the index
# against a copy without it (both compacted, so free pages count on neither side).
SEARCH_QUERIES=("invoice paym" "budget revie" "quarterly fo" "deploy serve" "from:ann con")
if has search; then
  echo "Search: $SEARCH_ROWS mentions stored by the released version, $SEARCH_RUNS queries typed a character at a time ..."
  search_db="$WORK/config-search/app.stillvane.Stillvane/stillvane.db"
  mkdir -p -m 700 "$(dirname "$search_db")"
  node bench/search_seed.mjs "$search_db" "$SEARCH_ROWS" >"$WORK/search.seed"
  XDG_CONFIG_HOME=$WORK/config-search driven "$WORK/search.app" bench/search.mjs "${SEARCH_APP:-$APP}" "$SEARCH_RUNS" "${SEARCH_QUERIES[@]}"
  sqlite3 "$search_db" "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null || true
  SEARCH_BUILD_NS=$(sqlite3 "$search_db" "SELECT execution_time FROM _stillvane_migrations WHERE version = 5" || echo NA)
  cp "$search_db" "$WORK/search-with.db"
  cp "$search_db" "$WORK/search-without.db"
  sqlite3 "$WORK/search-with.db" "VACUUM" || true
  sqlite3 "$WORK/search-without.db" "DROP TABLE mentions_fts; DROP INDEX idx_mentions_source_created; VACUUM" || true
  SEARCH_WITH=$(stat -c %s "$WORK/search-with.db")
  SEARCH_WITHOUT=$(stat -c %s "$WORK/search-without.db")
fi

# One large answer's memory, in the host and the web process (bench/answer_memory.sh, which runs
# its own X server and database).
if has answer; then
  echo "Answer memory: $HISTORY_ROWS rows through one plugin:sql|select ..."
  bash bench/answer_memory.sh "$APP" >"$WORK/answer.app" 2>&1 || { echo "bench/answer_memory.sh failed:" >&2; tail -20 "$WORK/answer.app" >&2; }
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
  CONNECTIONS_SQL="INSERT INTO connections (connector_id, provider, connected_as, status, connected_at) VALUES
  ('slack', 'Slack', 'Acme Corp', 'connected', strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  ('outlook', 'Microsoft', 'zoe.rivera@contoso.example', 'connected', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));"
  sqlite3 "$WORK/config-sync/app.stillvane.Stillvane/stillvane.db" <<<"$CONNECTIONS_SQL"
  XDG_CONFIG_HOME=$WORK/config-sync driven "$WORK/sync.app" bench/sync.mjs "$APP_SYNC" "$SYNC_RUNS"
  # The same sync into a year of history: 100,000 stored, 2,000 of them new.
  seed_config "$WORK/config-sync-big" "$HISTORY_ROWS" "$HISTORY_NEW"
  sqlite3 "$WORK/config-sync-big/app.stillvane.Stillvane/stillvane.db" <<<"$CONNECTIONS_SQL"
  XDG_CONFIG_HOME=$WORK/config-sync-big driven "$WORK/sync-big.app" bench/sync.mjs "$APP_SYNC" "$SYNC_RUNS" "$HISTORY_NEW" sync-big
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
T_ALL=$({ grep '^page-triage' "$WORK/triage.app" || true; } | field all_painted_ms | awk '$1 != "NA" { print $1 * 1000 }' | median)
H_APP=$(probe "$WORK/relay.app" relay total_us)
H_DIRECT=$(field total_us <"$WORK/relay.direct" | median)
H_SHARED=$(field total_us <"$WORK/relay.shared" | median)
F_APP=$({ grep '^relay-burst' "$WORK/relay.app" || true; } | field peak_fds | median)
F_DIRECT=$(field peak_fds <"$WORK/relay.direct" | median)
Y_APP=$(probe "$WORK/sync.app" sync total_us)
Y_FETCH=$({ grep '^sync-run' "$WORK/sync.app" || true; } | field direct_fetch_ms | awk '{ print $1 * 1000 }' | median)
Y_FRESH=$({ grep '^sync-run' "$WORK/sync.app" || true; } | field direct_fresh_ms | awk '{ print $1 * 1000 }' | median)
Y_BIG=$(probe "$WORK/sync-big.app" sync-big total_us)
S_CHR=$(median <"$WORK/start.chromium"); P_CHR=$(median <"$WORK/pss.chromium"); D_CHR=$(median <"$WORK/dist.chromium")
S_OLD=$(median <"$WORK/start.old"); P_OLD=$(median <"$WORK/pss.old"); D_OLD=$(median <"$WORK/dist.old")
# Exec to the Triage's first paint, for the two builds side by side.
TR_APP=$(field mark_ms <"$WORK/trace.app" | { grep -v NA || true; } | median)
TR_OLD=$(field mark_ms <"$WORK/trace.old" | { grep -v NA || true; } | median)
R_HIST=$(probe "$WORK/root.app" root-history total_us)
R_NEW=$(probe "$WORK/root.app" root-new total_us)
B_PAINT=$(probe "$WORK/big.app" triage-big total_us)
K_NEXT=$(probe "$WORK/keys.app" keys-next total_us)
K_DONE=$(probe "$WORK/keys.app" keys-done total_us)
B_WORST=$({ grep '^page-big' "$WORK/big.app" || true; } | field scroll_worst_ms | median)
# A history run's figure: the median over the runs on one store (`empty` or `history`).
history() { { grep "^$1: " "$WORK/history.lines" || true; } | field "$2" | { grep -v NA || true; } | median; }
HS_EMPTY=$(history empty mark_ms); HS_HIST=$(history history mark_ms)
HS_OLD_EMPTY=$(history old-empty mark_ms); HS_OLD_HIST=$(history old-history mark_ms)
HW_KEY=web_distinct_kb
[ "$(history empty web_distinct_kb)" = NA ] && HW_KEY=web_pss_kb
HW_EMPTY=$(history empty $HW_KEY); HW_HIST=$(history history $HW_KEY)
A_HOST=$({ grep '^answer-memory' "$WORK/answer.app" 2>/dev/null || true; } | field host_x | median)
A_WEB=$({ grep '^answer-memory' "$WORK/answer.app" 2>/dev/null || true; } | field web_x | median)

abs_row() { # metric, ours, goal (in shown units), unit scale divisor, decimals
  awk -v m="$1" -v a="$2" -v g="$3" -v d="$4" -v p="$5" 'BEGIN {
    if (a == "" || a == "NA") { printf "%-58s %10s %10s %7s %7s  %s\n", m, "NA", "-", "-", "<=" g, "NO DATA"; exit }
    printf "%-58s %10." p "f %10s %7s %7s  %s\n", m, a / d, "-", "-", "<=" g, (a / d <= g ? "PASS" : "MISS") }'
}

diff_row() { # metric, ours, baseline, goal (most added, in shown units), unit scale divisor, decimals
  awk -v m="$1" -v a="$2" -v b="$3" -v g="$4" -v d="$5" -v p="$6" 'BEGIN {
    if (a == "" || b == "" || a == "NA" || b == "NA") {
      printf "%-58s %10s %10s %7s %7s  %s\n", m, (a == "" ? "NA" : a), (b == "" ? "NA" : b), "-", "<=+" g, "NO DATA"; exit }
    x = (a - b) / d
    printf "%-58s %10." p "f %10." p "f %+7." p "f %7s  %s\n", m, a / d, b / d, x, "<=+" g, (x <= g ? "PASS" : "MISS") }'
}

info_row() { # metric, ours, other, unit scale divisor, decimals: side by side, no goal
  awk -v m="$1" -v a="$2" -v b="$3" -v d="$4" -v p="$5" 'BEGIN {
    if (a == "" || b == "" || a == "NA" || b == "NA") {
      printf "%-58s %10s %10s %7s %7s  %s\n", m, (a == "" ? "NA" : a), (b == "" ? "NA" : b), "-", "-", "no goal"; exit }
    printf "%-58s %10." p "f %10." p "f %6.2fx %7s  %s\n", m, a / d, b / d, a / b, "-", "no goal" }'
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
row "full sync (20 + 20 mentions), click to reloaded list, ms *" "$Y_APP" "$Y_FETCH" 2.0 1000 1
abs_row "listMentions of $LIST_ROWS stored mentions, ms (median of $LIST_RUNS)" "$L_APP" 120 1000 1
abs_row "Triage render of $TRIAGE_ROWS new mentions, data to painted, ms" "$T_APP" 150 1000 1
awk -v m="  the same, until all $TRIAGE_ROWS cards are in the document, ms" -v a="$T_ALL" 'BEGIN {
  if (a == "" || a == "NA") printf "%-58s %10s %10s %7s %7s  %s\n", m, "NA", "-", "-", "-", "no goal (windowed?)"
  else printf "%-58s %10.1f %10s %7s %7s  %s\n", m, a / 1000, "-", "-", "-", "no goal" }'
echo "(timed in the host; sequential: median over $RT_ROUNDS rounds; concurrent: median of $((RT_ROUNDS * 5)) bursts;"
echo " * baseline: the same requests from a plain libsoup program, a session per request, median of $RELAY_BURSTS bursts;"
echo " the two store rows have absolute goals; Triage: median of $TRIAGE_RUNS renders, painted = the first screen of the"
echo " new list (count line and cards), the view adds the rest a batch after each paint; all cards: page clock;"
echo " sync: median of $SYNC_RUNS, baseline the same GETs from a node script with fetch, in the connectors' order)"

if has startup || has memory; then
  echo
  echo "Stillvane against Chromium in app mode (fresh profile each start, its page served on loopback)"
  printf "%-58s %10s %10s %7s %7s  %s\n" metric ours chromium ratio goal result
  row "start-up: exec to first page call / page's first request, ms" "$S_APP" "$S_CHR" 1.0 1 1
  row "memory: tree's distinct resident pages at +5 s, MB" "$D_APP" "$D_CHR" 1.0 1024 1
  abs_row "memory: tree's distinct resident pages at +5 s, MB" "$D_APP" 200 1024 1
  info_row "memory: PSS of process tree at +5 s, MB" "$P_APP" "$P_CHR" 1024 1
  [ -n "$CHROMIUM" ] || echo "(chromium is not installed: \`make bench\` installs it)"
  if [ -n "$OLD_APP" ]; then
    echo
    echo "This build against the other one ($OLD_APP), interleaved in the same runs"
    printf "%-58s %10s %10s %7s\n" metric new other new/other
    info_row "start-up: exec to first page call, ms" "$S_APP" "$S_OLD" 1 1
    info_row "start-up: exec to Triage painted, ms" "$TR_APP" "$TR_OLD" 1 1
    info_row "memory: tree's distinct resident pages at +5 s, MB" "$D_APP" "$D_OLD" 1024 1
    info_row "memory: PSS of process tree at +5 s, MB" "$P_APP" "$P_OLD" 1024 1
  fi
fi

if has root || has history || has big || has sync || has answer; then
  echo
  echo "A year of history: $HISTORY_ROWS stored mentions, $HISTORY_NEW of them new"
  printf "%-58s %10s %10s %7s %7s  %s\n" metric ours baseline "ratio" goal result
  has root && abs_row "root list read, $HISTORY_ROWS stored ($HISTORY_NEW new), ms" "$R_HIST" 40 1000 1
  has root && abs_row "root list read, $ROOT_ALL_NEW stored (all new), ms" "$R_NEW" 60 1000 1
  has history && row "start-up to Triage painted, $HISTORY_ROWS stored vs empty, ms" "$HS_HIST" "$HS_EMPTY" 1.2 1 1
  has history && [ -n "$OLD_APP" ] &&
    row "  the same, the other build (BENCH_OLD_APP)" "$HS_OLD_HIST" "$HS_OLD_EMPTY" 1.2 1 1
  has history && diff_row "web process memory, $HISTORY_ROWS stored vs empty, MB" "$HW_HIST" "$HW_EMPTY" 40 1024 1
  has big && abs_row "Triage, $BIG_ROWS new: data to first screen painted, ms" "$B_PAINT" 150 1000 1
  has big && abs_row "  scrolling 10 screens, worst frame, ms" "$B_WORST" 32 1 1
  has sync && row "full sync into $HISTORY_ROWS stored vs into an empty store, ms" "$Y_BIG" "$Y_APP" 1.2 1000 1
  has answer && abs_row "listing $HISTORY_ROWS rows: host peak growth, x answer size" "$A_HOST" 2 1 2
  has answer && abs_row "listing $HISTORY_ROWS rows: web process peak growth, x answer" "$A_WEB" 2 1 2
  echo "(root list read: the select on the mentions table the root sends when Triage is chosen, made again"
  echo " through the bridge and timed in the host, median of $LIST_RUNS; start-up: exec to the frame after the"
  echo " Triage's first paint of its list, median of $HISTORY_RUNS each; web process memory: ${HW_KEY%_kb} 3 s after"
  echo " that paint; $BIG_ROWS new: median of $BIG_RUNS, frames on the page's clock, median over the runs of each"
  echo " run's worst; sync: median of $SYNC_RUNS each)"
  has root && grep -h '^page-root' "$WORK/root.app" | sed 's/^/  /' || true
  has history && sed 's/ marks=.*//; s/^/  /' "$WORK/history.lines" || true
  has big && grep -h '^page-big' "$WORK/big.app" | sed 's/^/  /' || true
  has sync && grep -h '^sync-big-run' "$WORK/sync-big.app" | sed 's/ calls=.*//; s/^/  /' || true
  has answer && grep -h '^answer-memory' "$WORK/answer.app" | sed 's/^/  /' || true
fi

# Where the start-up goes: the median time from exec of each mark, ours and the bare window.
if has startup; then
  echo
  echo "Start-up trace, ms from exec (median of $STARTS; ours runs on to the Triage's first paint)"
  printf "%-58s %10s %10s\n" mark ours "bare window"
  marks() { field marks <"$1" | tr ',' '\n' | awk '{ i = match($0, /:[0-9.]+$/); if (!i) next
    name = substr($0, 1, i - 1); sub(/^triage-painted:.*/, "triage-painted", name); print name, substr($0, i + 1) }'; }
  marks "$WORK/trace.app" >"$WORK/marks.app"; marks "$WORK/trace.base" >"$WORK/marks.base"
  awk 'FNR == NR { b[$1] = b[$1] " " $2; next } { a[$1] = a[$1] " " $2 }
    function med(s,   v, n, i, j, t) { n = split(s, v, " "); if (!n) return "";
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
    END { for (k in a) printf "%s %s %s\n", med(a[k]), k, (k in b ? med(b[k]) : "-")
          for (k in b) if (!(k in a)) printf "%s %s %s\n", med(b[k]), k, med(b[k]) }' \
    "$WORK/marks.base" "$WORK/marks.app" | sort -g |
    awk '{ printf "%-58s %10.1f %10s\n", $2, $1, ($3 == "-" ? "-" : sprintf("%.1f", $3)) }'
  # The dynamic loader's own share, once each (glibc counts it in cycles).
  for p in "$APP" "$BASE"; do
    # The statistics come before main: the bare window, which takes no options, is stopped then.
    LD_DEBUG=statistics timeout 3 "$p" --version 2>&1 >/dev/null | awk -v p="$(basename "$p")" '
      # timeout(1) reports first; the program is the one with by far the most work.
      /total startup time in dynamic loader/ { take = $(NF - 1) + 0 > t; if (take) { t = $(NF - 1); r = ""; n = "" } }
      /time needed for relocation/ && take && r == "" { r = sprintf("%.1f M %s", $(NF - 2) / 1e6, $NF) }
      /number of relocations:/ && take && n == "" { n = $NF }
      END { printf "  dynamic loader, %s: %.1f M cycles, %s of them relocating (%s relocations)\n", p, t / 1e6, r, n }' || true
  done
fi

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

if has keys; then
  echo
  echo "Triage from the keyboard, $TRIAGE_ROWS new mentions"
  printf "%-58s %10s %10s %7s %7s  %s\n" metric ours baseline "ratio" goal result
  abs_row "j: key to the next card focused and painted, ms" "$K_NEXT" 16 1000 1
  abs_row "e: key to card gone, next focused and painted, ms" "$K_DONE" 50 1000 1
  echo "(median of $KEYS_RUNS presses each, host-timed from just before the keydown's dispatch on the focused"
  echo " card to the end of the first frame rendered with the result; each press at a random point of the frame)"
  grep -h '^page-keys' "$WORK/keys.app" | sed 's/^/  page clock: /' || true
fi

if has search; then
  # The host-timed spans of every keystroke: the median and the 95th percentile.
  search_spans() { { grep '^bench-probe search-key ' "$WORK/search.app" || true; } | field total_us | sort -g; }
  SK_MED=$(search_spans | median)
  SK_P95=$(search_spans | awk '{ v[NR] = $1 } END { if (NR == 0) print "NA"; else { i = int(0.95 * NR); if (i < 1) i = 1; print v[i] } }')
  echo
  echo "Search, $SEARCH_ROWS stored mentions ($(cat "$WORK/search.seed"))"
  printf "%-58s %10s %10s %7s %7s  %s\n" metric ours baseline "ratio" goal result
  abs_row "keystroke to results painted, median, ms" "$SK_MED" 30 1000 1
  abs_row "keystroke to results painted, 95th percentile, ms" "$SK_P95" 60 1000 1
  abs_row "index build on the first start after the upgrade, ms" "${SEARCH_BUILD_NS:-NA}" 5000 1000000 0
  awk -v a="${SEARCH_WITH:-NA}" -v b="${SEARCH_WITHOUT:-NA}" 'BEGIN { if (a != "NA" && b != "NA")
    printf "%-58s %10.1f %10.1f %6.2fx  (no goal)\n", "database size with the search index / without, MB", a / 1048576, b / 1048576, a / b }'
  echo "(host-timed from just before each key press (keydown, text insertion, keyup) to the end of the first frame rendered with its"
  echo " results; ${SEARCH_RUNS} queries of 12 characters, each character typed once the last one's results showed:"
  echo " ${SEARCH_QUERIES[*]})"
  grep -h '^page-search' "$WORK/search.app" | sed 's/^/  page clock: /' || true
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
