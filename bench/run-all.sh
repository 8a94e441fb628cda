#!/usr/bin/env bash
# Runs every benchmark program in the given folder, one after another.
set -euo pipefail
dir=${1:?usage: run-all.sh BUILD_BENCH_DIR}
shopt -s nullglob
for b in "$dir"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  case "$b" in
    # the window needs an X display and a window manager that lists it; a fresh display has no
    # GPU, as the first start on a desktop
    *bench_window_paint)
      xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" sh -c '
        openbox >/dev/null 2>&1 &
        for _ in $(seq 100); do
          xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
          sleep 0.1
        done
        "$0"; kill $!' "$b" ;;
    *) "$b" ;;
  esac
done
