#!/usr/bin/env bash
# Builds the project with the jinja engine optimised from a profile of its own
# training run (GCC's profile-guided and link-time optimisation), in BUILD_DIR
# (default build/optimized). Extra arguments go to CMake's configure step.
#
#   scripts/build-optimized.sh [BUILD_DIR] [-DOPTION=VALUE ...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/optimized}
shift $(( $# > 0 ? 1 : 0 ))
jobs=$(nproc)
profile="$(pwd)/$dir/pgo-profile"

echo "== profile-guided build, pass 1: instrumented engine and its training run =="
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVALE_PGO=GENERATE \
      -DORVALE_PGO_PROFILE_DIR="$profile" "$@" >/dev/null
cmake --build "$dir" -j "$jobs" --target jinja_training
rm -rf "$profile"
"$dir/bench/pgo/jinja_training" bench/pgo/templates bench/pgo/conversations.json

echo "== profile-guided build, pass 2: everything, the engine compiled with the profile =="
cmake -S . -B "$dir" -DORVALE_PGO=USE >/dev/null
cmake --build "$dir" -j "$jobs"
