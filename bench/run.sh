#!/usr/bin/env bash
# The benchmark: the app against a bare WebKitGTK window showing the same page (bench/baseline.cc),
# under a private X server and session bus. Prints figures and goals; a miss is reported, not
# failed, so this exits 0 whenever the figures could be taken.
#
#   bash bench/run.sh            (or `make bench`)
# Tunables: BENCH_BUILD (build tree, default build-bench), BENCH_STARTS (start-up runs, 10),
# BENCH_PSS_RUNS (memory runs, 3), BENCH_RT_ROUNDS (round-trip rounds, 3).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

# A private session bus, gone when the run ends.
if [ -z "${STILLVANE_BENCH_IN_BUS:-}" ]; then
  STILLVANE_BENCH_IN_BUS=1 exec dbus-run-session -- bash "$0" "$@" \
    > >(grep --line-buffered -v '^SpiRegistry daemon') 2> >(grep --line-buffered -v '^dbus-daemon' >&2)
fi

BUILD=${BENCH_BUILD:-build-bench}
STARTS=${BENCH_STARTS:-10}
PSS_RUNS=${BENCH_PSS_RUNS:-3}
RT_ROUNDS=${BENCH_RT_ROUNDS:-3}
CALLS=10000

# Its own build tree: the shipped settings, plus the timing probe and the benchmark programs.
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DSTILLVANE_BENCH_PROBES=ON -DBUILD_TESTING=OFF >/dev/null
fi
echo "Building the benchmark programs in $BUILD/ ..."
cmake --build "$BUILD" -j"$(nproc)" >"$BUILD/bench-build.log" 2>&1 || {
  tail -30 "$BUILD/bench-build.log"; exit 1; }

APP=$ROOT/$BUILD/stillvane
APP_HW=$ROOT/$BUILD/bench/stillvane_hw
BASE=$ROOT/$BUILD/bench/bench_baseline
LAUNCH=$ROOT/$BUILD/bench/bench_launch

WORK=$(mktemp -d)
XVFB_PID=
DRIVER_PID=
cleanup() {
  [ -n "$DRIVER_PID" ] && kill "$DRIVER_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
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

echo "Start-up: $STARTS runs each, interleaved ..."
: >"$WORK/start.app"; : >"$WORK/start.base"; : >"$WORK/start.hw"
for _ in $(seq "$STARTS"); do
  launch -- "$APP" | field startup_ms >>"$WORK/start.app"
  launch -- "$BASE" | field startup_ms >>"$WORK/start.base"
  launch -- "$APP_HW" | field startup_ms >>"$WORK/start.hw"
done

echo "Memory: $PSS_RUNS runs each, 5 s after the first page call ..."
: >"$WORK/pss-lines"; : >"$WORK/dist.app"; : >"$WORK/dist.base"; : >"$WORK/dist.hw"
for _ in $(seq "$PSS_RUNS"); do
  for k in app base hw; do
    case $k in app) p=$APP ;; base) p=$BASE ;; hw) p=$APP_HW ;; esac
    line=$(launch --pss-after-ms 5000 -- "$p")
    echo "$line" >>"$WORK/pss-lines"
    echo "$line" | field pss_kb >>"$WORK/pss.$k"
    echo "$line" | field distinct_kb | grep -v NA >>"$WORK/dist.$k" || true
  done
done

echo "Bridge: $CALLS sequential calls, then 5 bursts of $CALLS concurrent, $RT_ROUNDS rounds each, through WebKitWebDriver ..."
free_port() {
  node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => {
    console.log(s.address().port); s.close(); });"
}
roundtrip() { # program, output file
  local port; port=$(free_port)
  WebKitWebDriver --port="$port" >"$2" 2>&1 &
  DRIVER_PID=$!
  node bench/roundtrip.mjs "$port" "$1" >>"$2" 2>&1 || { echo "round trip failed:" >&2; cat "$2" >&2; }
  sleep 0.3
  kill "$DRIVER_PID" 2>/dev/null || true
  wait "$DRIVER_PID" 2>/dev/null || true
  DRIVER_PID=
}
: >"$WORK/rt.app"; : >"$WORK/rt.base"
for r in $(seq "$RT_ROUNDS"); do
  roundtrip "$APP" "$WORK/rt.app.$r"; cat "$WORK/rt.app.$r" >>"$WORK/rt.app"
  roundtrip "$BASE" "$WORK/rt.base.$r"; cat "$WORK/rt.base.$r" >>"$WORK/rt.base"
done

# The median over the rounds of one probe figure.
probe() { grep "^bench-probe $2 " "$1" | field "$3" | median; }

S_APP=$(median <"$WORK/start.app"); S_BASE=$(median <"$WORK/start.base"); S_HW=$(median <"$WORK/start.hw")
P_APP=$(median <"$WORK/pss.app"); P_BASE=$(median <"$WORK/pss.base"); P_HW=$(median <"$WORK/pss.hw")
D_APP=$(median <"$WORK/dist.app"); D_BASE=$(median <"$WORK/dist.base"); D_HW=$(median <"$WORK/dist.hw")
RM_APP=$(probe "$WORK/rt.app" sequential median_us); RM_BASE=$(probe "$WORK/rt.base" sequential median_us)
R9_APP=$(probe "$WORK/rt.app" sequential p99_us); R9_BASE=$(probe "$WORK/rt.base" sequential p99_us)
RC_APP=$(probe "$WORK/rt.app" concurrent total_us); RC_BASE=$(probe "$WORK/rt.base" concurrent total_us)
HS_APP=$(probe "$WORK/rt.app" sequential handler_median_us); HS_BASE=$(probe "$WORK/rt.base" sequential handler_median_us)
HC_APP=$(probe "$WORK/rt.app" concurrent handler_median_us); HC_BASE=$(probe "$WORK/rt.base" concurrent handler_median_us)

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
echo "(timed in the host; sequential: median over $RT_ROUNDS rounds; concurrent: median of $((RT_ROUNDS * 5)) bursts)"

echo
echo "Time inside the host's message handler per call (its share of the round trip, no goal)"
printf "%-58s %10s %10s %7s\n" metric ours baseline diff
awk -v a="$HS_APP" -v b="$HS_BASE" 'BEGIN { printf "%-58s %10.1f %10.1f %+7.1f\n", "handler, median in the sequential run, us", a, b, a - b }'
awk -v a="$HC_APP" -v b="$HC_BASE" 'BEGIN { printf "%-58s %10.1f %10.1f %+7.1f\n", "handler, median in the concurrent run, us", a, b, a - b }'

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
