#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo through their validators, the icons against the
# mark they are drawn from, and a staged install of BUILD_DIR (default build/) laid out as the
# freedesktop conventions say. No network: appstreamcli checks nothing online.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
id=app.stillvane.Stillvane
desktop=data/$id.desktop
metainfo=data/$id.metainfo.xml
failures=0
fail() { echo "not ok - $*"; failures=$((failures + 1)); }
pass() { echo "ok - $*"; }

# desktop-file-validate prints hints but fails only on errors; any output at all is a fault here.
check_desktop() {
  local out
  if out=$(desktop-file-validate "$1" 2>&1) && [ -z "$out" ]; then pass "desktop-file-validate $1"
  else fail "desktop-file-validate $1"; sed 's/^/  # /' <<<"$out"; fi
}
check_metainfo() {
  local out
  if out=$(appstreamcli validate --no-net --no-color "$1" 2>&1); then pass "appstreamcli validate $1"
  else fail "appstreamcli validate $1"; sed 's/^/  # /' <<<"$out"; fi
}
key() { sed -n "s/^$1=//p" "$2"; }
xml() { sed -n "s:.*<$1[^>]*>\\([^<]*\\)</$1>.*:\\1:p" "$2" | head -n1; }
expect() { # what actual wanted
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: got '$2', want '$3'"; fi
}

check_desktop "$desktop"
check_metainfo "$metainfo"

# The names that tie the files together: launchers find the icon and the metainfo its launcher by
# these, and the window manager groups the window by StartupWMClass.
expect "the entry starts the installed program" "$(key Exec "$desktop")" stillvane
expect "the entry's icon is named after the application id" "$(key Icon "$desktop")" "$id"
expect "the window class the entry claims" "$(key StartupWMClass "$desktop")" Stillvane
expect "notifications are declared" "$(key X-GNOME-UsesNotifications "$desktop")" true
expect "the metainfo's id" "$(xml id "$metainfo")" "$id"
expect "the metainfo's launchable" "$(xml launchable "$metainfo")" "$id.desktop"
expect "the released version is the program's" "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo")" \
  "$(sed -n 's/^project(Stillvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

# The screenshot is published from data/ under the homepage; the committed file is that image.
homepage=$(sed -n 's:.*<url type="homepage">\([^<]*\)</url>.*:\1:p' "$metainfo")
shot_url=$(sed -n 's:.*<image type="source"[^>]*>\([^<]*\)</image>.*:\1:p' "$metainfo")
shot_size=$(sed -n 's:.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">.*:\1x\2:p' "$metainfo")
case $shot_url in
  "$homepage"*) shot=data/${shot_url#"$homepage"}
    if [ -f "$shot" ]; then
      expect "the screenshot's declared size" "$(identify -format '%wx%h' "$shot")" "$shot_size"
    else fail "the screenshot $shot_url has no file $shot"; fi ;;
  *) fail "the screenshot $shot_url is not under the homepage $homepage" ;;
esac

# The compiled-in PNGs are the same mark as the scalable icon: render it at each size and count the
# pixels that differ by more than a fifth; anti-aliasing alone stays far below 2 %.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/stillvane-desktop.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
for size in 32 128; do
  png=icons/icon-$size.png
  expect "$png size and channels" "$(identify -format '%wx%h %[channels]' "$png")" "${size}x$size srgba"
  rsvg-convert -w "$size" -h "$size" "icons/$id.svg" -o "$tmp/svg-$size.png"
  differing=$(compare -metric AE -fuzz 20% "$tmp/svg-$size.png" "$png" null: 2>&1 || true)
  if [ "${differing%%.*}" -lt $((size * size / 50)) ] 2>/dev/null; then pass "$png matches the scalable icon ($differing pixels differ)"
  else fail "$png differs from the scalable icon in $differing pixels"; fi
done

# A staged install under a prefix of our choosing: every file in its place, nothing else.
if [ -f "$build/cmake_install.cmake" ]; then
  prefix=/opt/stillvane-check
  DESTDIR=$tmp/stage cmake --install "$build" --prefix "$prefix" >/dev/null
  root=$tmp/stage$prefix
  expected="bin/stillvane
bin/stillvane-relay
lib/systemd/system/stillvane-relay.service
share/applications/$id.desktop
share/doc/stillvane-relay/copyright
share/doc/stillvane/copyright
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/32x32/apps/$id.png
share/icons/hicolor/scalable/apps/$id.svg
share/metainfo/$id.metainfo.xml"
  actual=$( (cd "$tmp/stage" && find . -type f -o -type l) | sed "s:^\./${prefix#/}/::" | LC_ALL=C sort)
  expect "the staged install's files" "$actual" "$(LC_ALL=C sort <<<"$expected")"
  if [ -x "$root/bin/stillvane" ]; then
    expect "the installed program's version" "$("$root/bin/stillvane" --version)" "Stillvane 0.0.1"
  else fail "no executable at $root/bin/stillvane"; fi
  expect "the relay's unit starts the installed relay" \
    "$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$root/lib/systemd/system/stillvane-relay.service")" "$prefix/bin/stillvane-relay"
  [ -f "$root/share/applications/$id.desktop" ] && check_desktop "$root/share/applications/$id.desktop"
  [ -f "$root/share/metainfo/$id.metainfo.xml" ] && check_metainfo "$root/share/metainfo/$id.metainfo.xml"
  cmp -s icons/icon-128.png "$root/share/icons/hicolor/128x128/apps/$id.png" \
    && pass "the installed 128 px icon is the compiled-in one" || fail "the installed 128 px icon differs"
else
  fail "$build is not a configured build directory; run make build"
fi

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
