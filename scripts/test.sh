#!/usr/bin/env bash
# Installs the test dependencies, builds everything and runs every test: the
# plain build, then the whole suite again under ASan and UBSan, then each fuzz
# target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)
fuzz_seconds=${ORVALE_FUZZ_SECONDS:-30}

echo "== build and test =="
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVALE_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS="-O1" >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE no_sanitizer

echo "== fuzz targets, ${fuzz_seconds}s each =="
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DORVALE_BUILD_FUZZERS=ON -DORVALE_BUILD_TESTS=OFF -DORVALE_BUILD_PYTHON=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
scripts/run-fuzzers.sh build/fuzz "$fuzz_seconds"
echo "all tests passed"
