#!/usr/bin/env bash
# The page tests: the translation functions and formats in Node, and the page itself in
# Debian's headless Chromium driven by playwright-core. Installs what is missing first
# (Node and npm, Chromium from Debian, the npm packages from the lock file); never downloads
# a browser of its own.
#
#   tests/e2e/run-page-tests.sh            against the mock control API
#   ZARNIK_URL=http://127.0.0.1:PORT/?key=KEY tests/e2e/run-page-tests.sh
#                                          the tests that need no mock, against a running program
set -euo pipefail
cd "$(dirname "$0")"

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
missing=()
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || missing+=(chromium)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

if [ ! -f node_modules/playwright-core/package.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi

exec node --test i18n.test.mjs formats.test.mjs page.test.mjs
