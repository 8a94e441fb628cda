#!/bin/sh
# Runs a Windows program under Wine in a private prefix, made on first use without prompts.
#   WINEPREFIX  the prefix (default: build/windows/wine beside this build's programs)
#   ZARNIK_WINE_CA  a PEM certificate to trust in the prefix, besides the system's roots
set -eu
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
: "${WINEPREFIX:=$(cd "$(dirname "$0")/../../build/windows" 2>/dev/null && pwd)/wine}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
  fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
