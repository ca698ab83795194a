#!/usr/bin/env bash
# Installs the test dependencies, builds everything and runs every test: the
# release build (with the profile-guided jinja engine), then the JavaScript
# package (built to WebAssembly) in Node and in chromium, then the threads stress
# test alone in a small clang build with ThreadSanitizer, then one clang build
# with AddressSanitizer and UndefinedBehaviorSanitizer in which the whole suite
# runs again and each libFuzzer target runs for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)
fuzz_seconds=${ORVALE_FUZZ_SECONDS:-30}
# A fixed seed keeps the test run repeatable; 0 asks libFuzzer for a random one.
fuzz_seed=${ORVALE_FUZZ_SEED:-1}

echo "== build (the release configuration: profile-guided jinja engine) and test =="
scripts/build-optimized.sh build/test
ctest --test-dir build/test --output-on-failure -j "$jobs"

echo "== the JavaScript package: the WebAssembly build, Node's tests (against the Python module), chromium =="
scripts/build-wasm.sh build/wasm
version=$(node -p 'require("./js/package.json").version')
(cd js && npm ci --no-audit --no-fund --silent &&
  ORVALE_PYTHONPATH="$PWD/../build/test/src/python_module" ORVALE_PACKAGE_TARBALL="$PWD/../build/wasm/zelvan-orvale-$version.tgz" \
    node --expose-gc --test test/*.test.js)

echo "== the threads stress test under ThreadSanitizer (only its target and what it links) =="
CC=clang CXX=clang++ cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
      -DORVALE_SANITIZE_THREAD=ON -DORVALE_BUILD_PYTHON=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target stress_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/tests/stress/stress_tests

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer =="
CC=clang CXX=clang++ cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
      -DORVALE_SANITIZE=ON -DORVALE_BUILD_FUZZERS=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -LE no_sanitizer

echo "== fuzz targets, ${fuzz_seconds}s each =="
scripts/run-fuzzers.sh build/sanitize "$fuzz_seconds" "$fuzz_seed"
echo "all tests passed"
