#!/usr/bin/env bash
# Runs clang-tidy with the repository's checks (.clang-tidy) over the sources of one build; any
# finding fails. Usage: tools/clang-tidy.sh BUILD_FOLDER (build/debug, or build/windows for the
# files only the Windows build compiles, parsed by clang as the mingw-w64 target).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: clang-tidy.sh BUILD_FOLDER}" && pwd)
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
# clang cannot read GCC's precompiled header; the headers themselves are included directly.
sed -E 's# -include [^ ]*cmake_pch\.hxx##g; s# -Winvalid-pch##g; s# -Wa,-mbig-obj##g' \
  "$build/compile_commands.json" >"$db/compile_commands.json"
files="^$root/(src|tests|tools|bench|fuzz)/"
extra=(-extra-arg=-Wno-unknown-warning-option)
if grep -q mingw32 "$db/compile_commands.json"; then
  files="^$root/(src/.*_windows\.cpp|src/app/win32/|tests/windows/)"
  cxx=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++ | head -n 1)
  extra+=(-extra-arg=--target=x86_64-w64-mingw32 "-extra-arg=-isystem$cxx"
    "-extra-arg=-isystem$cxx/x86_64-w64-mingw32" "-extra-arg=-isystem$cxx/backward")
fi
set +e
run-clang-tidy-16 -p "$db" -quiet -j "$(nproc)" -header-filter="^$root/(src|tests|tools|bench|fuzz)/" \
  "${extra[@]}" "$files" 2>&1 |
  grep -v -E '^(clang-tidy-16 |clang-apply-replacements version|[0-9]+ warnings? (generated|treated)|Suppressed [0-9]+ warnings|Use -header-filter)'
exit "${PIPESTATUS[0]}"
