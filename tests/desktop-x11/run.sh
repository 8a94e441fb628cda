#!/usr/bin/env bash
# The desktop tests: the real program on Xvfb, with openbox as the window manager (it honours
# size hints, iconify and activation) and a private session bus on which the tests keep their
# own StatusNotifier watcher. Builds nothing.
#
#   tests/desktop-x11/run.sh [BUILD_DIR] [test program arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build/debug}" && pwd)
shift || true
tests=$build/tests/desktop-x11/desktop_x11_tests
[ -x "$tests" ] || { echo "desktop tests: build the target desktop_x11_tests first" >&2; exit 1; }

if [ -z "${ZARNIK_X_SESSION:-}" ]; then
  # The outer watchdog: nothing below may hang the suite.
  exec timeout --kill-after=10 900 xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    env ZARNIK_X_SESSION=1 dbus-run-session -- "$0" "$build" "$@"
fi

openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
# The leak check of g++ 12 crashes while it scans the TLS of libraries loaded with dlopen, as the
# desktop module's are: TLS is left out of the scan. The libraries' caches it then finds are
# suppressed by library name, without the symbols that would make every exit slow (a second
# start must end at once); LSAN_OPTIONS=symbolize=1 names the frames of a report.
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0:use_tls=0:symbolize=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME GTK_THEME
mkdir -p "$build/desktop-x11"
cd "$build/desktop-x11"
"$tests" "$@"
