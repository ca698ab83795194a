#!/usr/bin/env bash
# Installs what the demo needs, builds the `orvale` tool and streams the bundled
# example model output through the fmt4 filter.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DORVALE_BUILD_TESTS=OFF -DORVALE_BUILD_PYTHON=OFF >/dev/null
cmake --build build/demo --target orvale
echo "== fmt4 output, streamed in 7-byte pieces: one JSON line per write =="
build/demo/tools/orvale/orvale parse --preset fmt4 --split-bytes 7 --stream examples/fmt4_output.txt
echo "== the same output processed whole =="
build/demo/tools/orvale/orvale parse --preset fmt4 examples/fmt4_output.txt
