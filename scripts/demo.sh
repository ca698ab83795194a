#!/usr/bin/env bash
# Installs what the demo needs, builds the `orvale` tool and runs the library's
# whole job on the bundled example: render the prompt of a conversation (with
# documents, a tool and an earlier tool call) with the default fmt4 template,
# then stream a model's answer to it through the fmt4 filter, as an inference
# server would.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DORVALE_BUILD_TESTS=OFF -DORVALE_BUILD_PYTHON=OFF >/dev/null
cmake --build build/demo --target orvale
orvale=build/demo/tools/orvale/orvale
echo "== the prompt of examples/conversation.json (fmt4) =="
"$orvale" render --fmt 4 examples/conversation.json
echo
echo
echo "== the model's answer (examples/fmt4_answer.txt), streamed in 7-byte pieces: what each write gives the application =="
"$orvale" parse --preset fmt4 --history examples/conversation.json --split-bytes 7 --stream examples/fmt4_answer.txt
