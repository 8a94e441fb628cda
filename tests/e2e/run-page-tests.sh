#!/usr/bin/env bash
# The page tests: the translation functions, formats and curl quoting in Node, the page against the real
# program (with the devserver and the sample site) and, for what the program cannot show, against
# the mock control API, in Debian's headless Chromium driven by playwright-core; and the mock's
# answers against the program's, so that the two cannot drift apart.
# Builds nothing: the programs come from BUILD_DIR. Installs what is missing to run the tests
# (Node and npm, Chromium from Debian, the npm packages from the lock file); never downloads a
# browser of its own.
#
#   tests/e2e/run-page-tests.sh [BUILD_DIR]    (default: build/debug in the repository)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

build=${1:-$root/build/debug}
[ -d "$build" ] || { echo "run-page-tests: no build folder at $build" >&2; exit 1; }
build=$(cd "$build" && pwd)
missing_bins=()
for bin in src/app/zarnik tools/devserver/zarnik-devserver tools/sample-site/zarnik-sample-site; do
  [ -x "$build/$bin" ] || missing_bins+=("$build/$bin")
done
if [ ${#missing_bins[@]} -gt 0 ]; then
  echo "run-page-tests: missing programs (build the targets zarnik zarnik-devserver zarnik-sample-site first):" >&2
  printf '  %s\n' "${missing_bins[@]}" >&2
  exit 1
fi

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
missing=()
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
command -v curl >/dev/null 2>&1 || missing+=(curl)  # a copied curl command is run
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || missing+=(chromium)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

cd "$here"
if [ ! -f node_modules/playwright-core/package.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi

ZARNIK_BUILD=$build exec node --test i18n.test.mjs formats.test.mjs curl.test.mjs mock_api.test.mjs page.test.mjs layout.test.mjs program.test.mjs
