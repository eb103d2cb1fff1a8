#!/usr/bin/env bash
# Installs the cross toolchains and wine (64- and 32-bit), and builds libcurl,
# yaml-cpp and GoogleTest (for the Windows test programs) for one Windows
# architecture from Debian's own source packages into a prefix that
# cmake/mingw-w64-ARCH.cmake finds.
#
# A built prefix is kept outside the clone, in
# ~/.cache/velkaro-win-deps/<arch>-<key> (VELKARO_CACHE_DIR moves ~/.cache),
# where the key hashes everything the prefix is made from: the architecture,
# this script and the toolchain file, the versions of the curl, yaml-cpp and
# googletest sources (those of the installed Linux packages, so both builds use
# the same code) and of the cross toolchain, nlohmann-json and cmake. A fresh checkout
# copies a cached prefix; any change of an input builds it again.
#
# Usage: scripts/build-windows-deps.sh [ARCH] [PREFIX]
#   ARCH: x86_64 (default) or i686
#   PREFIX default: build-win-deps/prefix (x86_64), build-win-deps/prefix-i686
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deps_dir="$root/build-win-deps"
arch=x86_64
case "${1:-}" in
  x86_64 | i686)
    arch="$1"
    shift
    ;;
esac
# x86_64 keeps the plain name.
suffix=""
if [ "$arch" != x86_64 ]; then suffix="-$arch"; fi
prefix="${1:-$deps_dir/prefix$suffix}"

common_packages=(
  wine wine64 wine32 clang lld zip dpkg-dev cmake ninja-build locales
  libcurl4-openssl-dev libyaml-cpp-dev nlohmann-json3-dev libcli11-dev libgtest-dev
)

# The cross toolchain of one architecture (x86_64, i686), by Debian's names.
toolchain_packages() {
  local deb_arch="${1//_/-}"
  echo "g++-mingw-w64-$deb_arch-posix gcc-mingw-w64-$deb_arch-posix" \
    "mingw-w64-$deb_arch-dev binutils-mingw-w64-$deb_arch"
}

# Fetches the Debian source packages given (name=version) through a private
# apt state: the deb-src entries, their lists and caches live under the work
# dir only and are deleted afterwards, so the machine's apt configuration is
# never changed. Returns non-zero when a version is not to be had.
fetch_sources() {
  local src_dir="$1"
  shift
  local apt_dir="$deps_dir/apt"
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
  # The suites the machine's binary packages come from, in the deb822 form of
  # /etc/apt/sources.list.d/debian.sources.
  cat > "$apt_dir/bookworm-src.sources" << 'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  local apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/bookworm-src.sources"
    -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
  )
  apt-get "${apt_options[@]}" update -qq
  rm -rf "$src_dir"
  mkdir -p "$src_dir"
  local status=0
  (cd "$src_dir" && apt-get "${apt_options[@]}" source -qq "$@") || status=$?
  rm -rf "$apt_dir"
  return $status
}

# cmake_dep NAME SOURCE TOOLCHAIN PREFIX [OPTIONS...]: one static library,
# cross-built in Release and installed into PREFIX.
cmake_dep() {
  local name="$1" source="$2" toolchain="$3" dep_prefix="$4"
  shift 4
  local build="$deps_dir/build-$name"
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELKARO_WIN_DEPS_PREFIX="$dep_prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dep_prefix" -DBUILD_SHARED_LIBS=OFF \
    "$@" > /dev/null
  cmake --build "$build" -j "$velkaro_jobs" > /dev/null
  cmake --install "$build" > /dev/null
  rm -rf "$build"
}

curl_options=(
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF
  -DUSE_WIN32_IDN=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF
)
yaml_cpp_options=(
  -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF
  -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF
)
# GoogleTest alone: the Windows test programs use no mocks.
googletest_options=(-DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_build_tests=OFF)

# The header-only library comes from the Debian package, in an include dir of
# its own: pointing the cross compiler at /usr/include would shadow mingw's
# C and C++ headers with the Linux ones.
install_nlohmann_json() {
  local dep_prefix="$1"
  local include_dir="$dep_prefix/nlohmann-json/include"
  rm -rf "$include_dir"
  mkdir -p "$include_dir" "$dep_prefix/lib/cmake/nlohmann_json"
  cp -r /usr/include/nlohmann "$include_dir/"
  cat > "$dep_prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" << 'CONFIG'
# Debian's nlohmann-json headers, copied for the Windows cross build.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../nlohmann-json/include")
endif()
set(nlohmann_json_FOUND TRUE)
CONFIG
}

source_version() { dpkg-query -W -f='${source:Version}' "$1"; }

# The inputs of ARCH's prefix, one per line; the cache key is their hash.
prefix_inputs() {
  local arch="$1" package
  echo "arch $arch"
  echo "script $(sha256sum < "$root/scripts/build-windows-deps.sh" | cut -d' ' -f1)"
  echo "toolchain $(sha256sum < "$root/cmake/mingw-w64-$arch.cmake" | cut -d' ' -f1)"
  echo "toolchain-common $(sha256sum < "$root/cmake/mingw-w64.cmake" | cut -d' ' -f1)"
  echo "curl $(source_version libcurl4-openssl-dev)"
  echo "yaml-cpp $(source_version libyaml-cpp-dev)"
  echo "googletest $(source_version libgtest-dev)"
  for package in $(toolchain_packages "$arch") nlohmann-json3-dev cmake; do
    echo "$package $(dpkg-query -W -f='${Version}' "$package")"
  done
}

# build_prefix ARCH PREFIX: builds ARCH's prefix from the exact source versions
# the key names. When Debian no longer offers one of them it builds from the
# versions it offers instead and sets built_exact=0: that prefix is not cached.
build_prefix() {
  local arch="$1" dep_prefix="$2"
  built_exact=1
  local toolchain="$root/cmake/mingw-w64-$arch.cmake"
  local src_dir="$deps_dir/src"
  local sources=("curl=$(source_version libcurl4-openssl-dev)"
                 "yaml-cpp=$(source_version libyaml-cpp-dev)"
                 "googletest=$(source_version libgtest-dev)")
  if ! fetch_sources "$src_dir" "${sources[@]}"; then
    echo "build-windows-deps: ${sources[*]} not offered; building the current sources," \
      "uncached" >&2
    fetch_sources "$src_dir" curl yaml-cpp googletest
    built_exact=0
  fi
  local curl_source yaml_source googletest_source
  curl_source="$(find "$src_dir" -maxdepth 1 -type d -name 'curl-*' | head -n 1)"
  yaml_source="$(find "$src_dir" -maxdepth 1 -type d -name 'yaml-cpp-*' | head -n 1)"
  googletest_source="$(find "$src_dir" -maxdepth 1 -type d -name 'googletest-*' | head -n 1)"
  if [ -z "$curl_source" ] || [ -z "$yaml_source" ] || [ -z "$googletest_source" ]; then
    echo "build-windows-deps: source packages were not unpacked" >&2
    exit 1
  fi
  rm -rf "$dep_prefix"
  cmake_dep curl "$curl_source" "$toolchain" "$dep_prefix" "${curl_options[@]}"
  cmake_dep yaml-cpp "$yaml_source" "$toolchain" "$dep_prefix" "${yaml_cpp_options[@]}"
  cmake_dep googletest "$googletest_source" "$toolchain" "$dep_prefix" "${googletest_options[@]}"
  install_nlohmann_json "$dep_prefix"
  rm -rf "$src_dir"
}

# wine32 is an i386 package: dpkg must know that architecture before apt can
# find it.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "build-windows-deps: adding the i386 package architecture for wine32"
  if [ "$(id -u)" -ne 0 ]; then sudo dpkg --add-architecture i386; else dpkg --add-architecture i386; fi
fi
# Both toolchains: the Windows tests build their programs for both.
"$root/scripts/install-deps.sh" "${common_packages[@]}" $(toolchain_packages x86_64) \
  $(toolchain_packages i686)
source "$root/scripts/build-env.sh"
source "$root/scripts/cached-tree.sh"
cached_tree build-windows-deps velkaro-win-deps "$arch" "$(prefix_inputs "$arch")" "$prefix" \
  build_prefix "$arch" "$prefix"
