#!/usr/bin/env bash
# Runs every libFuzzer target found in BUILD_DIR/fuzz for SECONDS each, starting
# from the seed corpus in fuzz/corpus/<target> when there is one. SEED (third
# argument, default 0 = random) fixes libFuzzer's random choices.
set -euo pipefail
build_dir=$1
seconds=$2
seed=${3:-0}
root="$(cd "$(dirname "$0")/.." && pwd)"
shopt -s nullglob
found=0
for target in "$build_dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  work=$(mktemp -d)
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "-- $name"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 -seed="$seed" \
            "$work" "${seeds[@]}" 2>&1 | tail -n 3
  rm -rf "$work"
done
[ $found -eq 1 ] || echo "no fuzz targets built"
