#!/usr/bin/env bash
# The Debian package of a build: made with cpack, unpacked into a temporary root, checked for
# its files and computed dependencies, and its program started from there, without a display,
# up to its address.
#
#   packaging/test-package.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/debug}" && pwd)
work=$(mktemp -d)
program=""
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/*.deb)
dpkg-deb -x "$deb" "$work/root"

for file in usr/bin/zarnik usr/lib/zarnik/zarnik-gtk.so usr/share/applications/zarnik.desktop \
  usr/share/icons/hicolor/scalable/apps/zarnik.svg; do
  [ -f "$work/root/$file" ] || fail "missing $file"
done
for size in 16 24 32 48 64 128 256; do
  [ -f "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/zarnik.png" ] || fail "no ${size}px icon"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libssl3; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# Starts the unpacked program with `env` arguments, waits for its address and leaves its id in
# $program.
serve() {
  rm -rf "$work/home" && mkdir -p "$work/home"
  env "$@" HOME="$work/home" "$work/root/usr/bin/zarnik" >"$work/out.txt" &
  program=$!
  for _ in $(seq 200); do
    [ -s "$work/out.txt" ] && break
    kill -0 "$program" 2>/dev/null || fail "the program ended: $(cat "$work/out.txt")"
    sleep 0.1
  done
  grep -q '^Zarnik: http://127.0.0.1:[0-9]*/?key=' "$work/out.txt" || fail "no address: $(cat "$work/out.txt")"
}
stop() {
  kill -TERM "$program"
  wait "$program" || fail "the program did not end cleanly"
  program=""
}

# Without a display the desktop module and its libraries stay out of the process.
serve -u DISPLAY -u WAYLAND_DISPLAY
! grep -qE 'zarnik-gtk|libgtk-3|libwebkit2gtk' "/proc/$program/maps" || fail "GTK loaded without a display"
stop
# With a display that cannot be opened, the installed module is found and loads (every symbol
# it takes from the program is there), and the program serves without a window.
serve -u WAYLAND_DISPLAY DISPLAY=:nowhere
grep -q '/usr/lib/zarnik/zarnik-gtk.so' "/proc/$program/maps" || fail "the desktop module did not load"
stop
echo "package test: $(basename "$deb") installs and starts"
