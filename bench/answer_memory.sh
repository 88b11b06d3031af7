#!/usr/bin/env bash
# What one large `plugin:sql|select` answer costs in memory: the host's and the web process's peak
# growth while the page lists every row of a database of 100,000 mentions, beside the answer's
# size. Figures, not a test; the goal is a growth of at most twice the answer's size in each.
#
#   bash bench/answer_memory.sh [APP]        (APP defaults to build/stillvane)
# Tunables: ANSWER_ROWS (rows seeded, 100000), ANSWER_CALLS (calls measured, 3), ANSWER_TRACE=1
# (print the figures every 20 ms).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

# A private session bus that starts nothing on demand, as in bench/run.sh.
if [ -z "${STILLVANE_BENCH_IN_BUS:-}" ]; then
  STILLVANE_BENCH_IN_BUS=1 exec dbus-run-session --config-file="$ROOT/e2e/session-bus.conf" -- bash "$0" "$@" \
    > >(grep --line-buffered -v '^SpiRegistry daemon') 2> >(grep --line-buffered -v '^dbus-daemon' >&2)
fi

APP=$(realpath "${1:-build/stillvane}")
ROWS=${ANSWER_ROWS:-100000}
CALLS=${ANSWER_CALLS:-3}

WORK=$(mktemp -d)
XVFB_PID=
DRIVER_PID=
cleanup() {
  [ -n "$DRIVER_PID" ] && kill "$DRIVER_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || { echo "Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$WORK/display")"

mkdir -m 700 "$WORK/runtime"
export XDG_RUNTIME_DIR=$WORK/runtime XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config \
  XDG_CACHE_HOME=$WORK/cache HOME=$WORK/home
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$HOME"

# The app's own database holds a user name and nothing else, so start-up lists nothing large and
# the figures before each call are quiet. The rows live in a second database file beside it, in
# the same schema, with message-sized texts (one non-ASCII character in each title).
DIR=$XDG_CONFIG_HOME/app.stillvane.Stillvane
mkdir -p -m 700 "$DIR"
# The released version's schema: the app migrates its own database on start, as it would a user's.
schema() { cat host/migrations/0001_create_core_tables.sql host/migrations/0002_add_preferences_table.sql; }
{ schema; echo "INSERT INTO preferences (key, value) VALUES ('userName', 'Bench');"; } | sqlite3 "$DIR/stillvane.db"
{ schema; echo "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < $ROWS)
  INSERT INTO mentions (id, connector_id, source, author, context_title, snippet, full_context, url,
    due_date, urgency_bucket, draft_reply, thread_id, parent_id, status, created_at, updated_at)
  SELECT 'seed-' || i, 'slack', 'slack', 'Author ' || (i % 37),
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
  FROM seq;
  -- Read in order from an index: sorting every row would hold them all in SQLite's sorter, a
  -- cost of the statement, not of its answer.
  CREATE INDEX answers_by_created_at ON mentions (created_at);"; } | sqlite3 "$DIR/answers.db"

port=$(node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => {
  console.log(s.address().port); s.close(); });")
WebKitWebDriver --port="$port" >"$WORK/driver.log" 2>&1 &
DRIVER_PID=$!
echo "Answer memory: $ROWS rows through plugin:sql|select, $CALLS calls, $APP"
BENCH_DRIVER_PID=$DRIVER_PID node bench/answer_memory.mjs "$port" "$APP" sqlite:answers.db \
  'SELECT * FROM mentions ORDER BY created_at DESC' "$CALLS" || { tail -20 "$WORK/driver.log" >&2; exit 1; }
