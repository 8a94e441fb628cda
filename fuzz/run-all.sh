#!/usr/bin/env bash
# Runs every fuzz target in the given folder for FUZZ_SECONDS each, starting from its seeds.
set -euo pipefail
dir=${1:?usage: run-all.sh BUILD_FUZZ_DIR}
seconds=${FUZZ_SECONDS:-20}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
ran=0
for target in "$dir"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds="$here/seeds/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" 2>"$corpus.log" || {
    tail -40 "$corpus.log"; rm -rf "$corpus" "$corpus.log"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
  ran=$((ran + 1))
done
echo "fuzzed $ran targets"
