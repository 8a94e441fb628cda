#!/bin/sh
# Runs a Windows program under Wine in a private prefix, made on first use without prompts.
#   WINEPREFIX  the prefix (default: build/windows/wine in the repository)
set -eu
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
: "${WINEPREFIX:=$(cd "$(dirname "$0")/../../build/windows" 2>/dev/null && pwd)/wine}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
  fi
) 9>"$WINEPREFIX.lock"
# The server outlives this program by a little; started here, it holds no test's output open.
"$wineserver" -p5 </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
