#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and benchmarks with.
# Usage: scripts/install-deps.sh [demo|test|wasm]   (default: test)
set -euo pipefail

demo_packages=(build-essential cmake ninja-build pkg-config nlohmann-json3-dev libpcre2-dev libgmp-dev libicu-dev)
test_packages=("${demo_packages[@]}" pybind11-dev python3-dev python3-pytest python3-jinja2
               python3-venv python3-setuptools python3-wheel python3-mypy
               ruby ruby-liquid libgtest-dev libgmock-dev libbenchmark-dev
               clang libclang-rt-14-dev valgrind)
# The JavaScript package: emscripten, the tools that fetch and unpack Debian's
# source packages and build GMP as Debian does (autoreconf, m4), npm, and the
# browser its test runs.
wasm_packages=(build-essential cmake ninja-build pkg-config nlohmann-json3-dev emscripten dpkg-dev
               autoconf automake libtool m4 nodejs npm chromium)

case "${1:-test}" in
  demo) wanted=("${demo_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  wasm) wanted=("${wasm_packages[@]}") ;;
  *) echo "usage: $0 [demo|test|wasm]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  # Other builds of Node bring their own npm, and conflict with Debian's.
  [ "$pkg" = npm ] && command -v npm >/dev/null && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
