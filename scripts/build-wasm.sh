#!/usr/bin/env bash
# Builds the JavaScript package in js/: the library compiled to WebAssembly
# by Debian's emscripten, written to js/wasm/, and the package's tarball
# (npm pack) in the build folder.
#
# PCRE2, GMP and ICU are compiled for WebAssembly from Debian's source
# packages of the versions the native build uses (downloaded through a
# deb-src entry for the same archive, kept in the build folder's own apt
# state), once per build folder; nlohmann-json is Debian's headers.
#
# Usage: scripts/build-wasm.sh [BUILD_DIR]   (default: build/wasm)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build/wasm}")
deps=$build/deps
prefix=$deps/prefix
jobs=$(nproc)

scripts/install-deps.sh wasm
# emscripten's JavaScript tools find Debian's acorn only here when another
# Node than Debian's runs them.
export NODE_PATH=/usr/share/nodejs
# The dependencies' pkg-config files, for emcmake's builds.
export EM_PKG_CONFIG_PATH=$prefix/lib/pkgconfig

cmake_version=$(sed -n 's/^project(zelvan_orvale VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package_version=$(node -p 'require("./js/package.json").version')
if [ "$cmake_version" != "$package_version" ]; then
  echo "js/package.json has version $package_version, the library $cmake_version" >&2
  exit 1
fi

# --- Debian source packages ---------------------------------------------------

apt_state=$deps/apt
apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_state/sources"
             -o Dir::State::Lists="$apt_state/lists" -o Dir::Cache="$apt_state/cache")

# deb-src entries for the archives the machine installs from.
update_source_index() {
  mkdir -p "$apt_state/sources" "$apt_state/lists/partial" "$apt_state/cache"
  local list
  for list in /etc/apt/sources.list.d/*.sources; do
    sed 's/^Types:.*/Types: deb-src/' "$list" > "$apt_state/sources/$(basename "$list")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$apt_state/sources/sources.list"
  fi
  apt-get "${apt_options[@]}" update -qq
}

# Unpacks source package $1 into $deps/src/$1: the version the machine's
# $2 (a -dev package) was built from when the archive still has it, else the
# newest the archive has.
fetch_source() {
  local name=$1 dev_package=$2 version
  [ -d "$deps/src/$name" ] && return
  local versions=()
  version=$(dpkg-query -W -f='${source:Version}' "$dev_package" 2>/dev/null || true)
  [ -n "$version" ] && versions+=("$version")
  mapfile -t -O ${#versions[@]} versions < <(apt-cache "${apt_options[@]}" showsrc "$name" | sed -n 's/^Version: //p' | sort -rV)
  local download=$deps/download/$name
  for version in "${versions[@]}"; do
    rm -rf "$download" && mkdir -p "$download"
    if (cd "$download" && apt-get "${apt_options[@]}" source -qq --download-only "$name=$version" >/dev/null 2>&1); then
      (cd "$download" && dpkg-source --no-check -x ./*.dsc tree >/dev/null)
      mkdir -p "$deps/src"
      mv "$download/tree" "$deps/src/$name"
      echo "$name $version" > "$deps/src/$name/.debian-source-version"
      return
    fi
  done
  echo "no source package $name could be downloaded" >&2
  exit 1
}

# --- the dependencies, compiled once per build folder -------------------------

build_pcre2() {
  emcmake cmake -S "$deps/src/pcre2" -B "$deps/build/pcre2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_SUPPORT_UNICODE=ON \
    -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF >/dev/null
  cmake --build "$deps/build/pcre2" -j "$jobs" >/dev/null
  cmake --install "$deps/build/pcre2" >/dev/null
}

# GMP in portable C (no assembly), with its C++ class interface. Its
# configure checks run unoptimised (each check links a WebAssembly module,
# seconds apiece), and are told the sizes of wasm32's types, which they would
# otherwise find by a binary search of compilations; the library is compiled
# with -O2.
build_gmp() {
  # Debian's patches take the documentation (not in its source) out of
  # configure.ac; Debian's build regenerates configure from it, as here.
  (cd "$deps/src/gmp" && autoreconf -fi >/dev/null 2>&1)
  mkdir -p "$deps/build/gmp"
  (cd "$deps/build/gmp" &&
    emconfigure "$deps/src/gmp/configure" --host=none --build="$(gcc -dumpmachine)" --disable-assembly \
      --enable-cxx --disable-shared --enable-static --prefix="$prefix" \
      ac_cv_sizeof_void_p=4 ac_cv_sizeof_unsigned_short=2 ac_cv_sizeof_unsigned=4 ac_cv_sizeof_unsigned_long=4 \
      ac_cv_sizeof_mp_limb_t=4 CFLAGS=-O0 CXXFLAGS="-O0 -fwasm-exceptions" >configure.log 2>&1 &&
    emmake make -j "$jobs" CFLAGS=-O2 CXXFLAGS="-O2 -fwasm-exceptions" >make.log 2>&1 &&
    make install >/dev/null) || { tail -30 "$deps/build/gmp"/*.log >&2; exit 1; }
}

# The part of ICU's common library the engines use, without a data file
# (cmake/wasm/icu/CMakeLists.txt says which and why).
build_icu() {
  emcmake cmake -S cmake/wasm/icu -B "$deps/build/icu" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DICU_SOURCE_DIR="$deps/src/icu/source" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_CXX_FLAGS=-fwasm-exceptions >/dev/null
  cmake --build "$deps/build/icu" -j "$jobs" >/dev/null
  cmake --install "$deps/build/icu" >/dev/null
}

# nlohmann-json is headers alone: Debian's, with its CMake package, in the
# prefix (the system include folder cannot be searched by a WebAssembly build).
install_nlohmann_json() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

once() {
  local name=$1
  shift
  [ -f "$prefix/.$name.done" ] && return
  echo "building $name for WebAssembly"
  "$@"
  mkdir -p "$prefix" && touch "$prefix/.$name.done"
}

if [ ! -f "$prefix/.icu.done" ] || [ ! -f "$prefix/.gmp.done" ] || [ ! -f "$prefix/.pcre2.done" ]; then
  update_source_index
  fetch_source pcre2 libpcre2-dev
  fetch_source gmp libgmp-dev
  fetch_source icu libicu-dev
fi
# GMP's configure runs on one core for minutes: the others build beside it.
once gmp build_gmp &
gmp_build=$!
once pcre2 build_pcre2
once icu build_icu
once nlohmann_json install_nlohmann_json
wait "$gmp_build"


# --- the module and the package -----------------------------------------------

emcmake cmake -S . -B "$build/module" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVALE_BUILD_WASM=ON \
  -DORVALE_BUILD_TESTS=OFF -DORVALE_BUILD_PYTHON=OFF -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_ROOT_PATH="$prefix" >/dev/null
cmake --build "$build/module" -j "$jobs" --target zelvan_orvale_wasm
mkdir -p js/wasm
cp "$build/module/src/wasm/zelvan_orvale.mjs" "$build/module/src/wasm/zelvan_orvale.wasm" js/wasm/
(cd js && npm pack --silent --pack-destination "$build" >/dev/null)
echo "package: js/ (module: js/wasm/zelvan_orvale.wasm, $(stat -c %s js/wasm/zelvan_orvale.wasm) bytes); tarball: $build/zelvan-orvale-$package_version.tgz"
