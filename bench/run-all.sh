#!/usr/bin/env bash
# Runs every benchmark program in the given folder, one after another.
set -euo pipefail
dir=${1:?usage: run-all.sh BUILD_BENCH_DIR}
shopt -s nullglob
for b in "$dir"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
