#!/usr/bin/env bash
# Runs every benchmark program in the given folder, one after another.
set -euo pipefail
dir=${1:?usage: run-all.sh BUILD_BENCH_DIR}
shopt -s nullglob
for b in "$dir"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  case "$b" in
    # the window needs an X display; a fresh one has no GPU, as the first start on a desktop
    *bench_window_paint) xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$b" ;;
    *) "$b" ;;
  esac
done
