#!/usr/bin/env bash
# Installs the cross toolchains and wine (64- and 32-bit), and builds libcurl
# and yaml-cpp for one Windows architecture from Debian's own source packages
# into a prefix that cmake/mingw-w64-ARCH.cmake finds. Skips what is already
# there.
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
# Each architecture's sources, builds and prefix side by side; x86_64 keeps
# the plain names.
suffix=""
if [ "$arch" != x86_64 ]; then suffix="-$arch"; fi
prefix="${1:-$deps_dir/prefix$suffix}"
jobs="$(nproc)"
if [ "$jobs" -gt 4 ]; then jobs=4; fi
# Bump when the way the prefix is built changes, so old prefixes are rebuilt.
recipe_version=1

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
  wine wine64 wine32 clang lld zip dpkg-dev cmake ninja-build nlohmann-json3-dev
  locales libcli11-dev
)

as_root() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

# wine32 is an i386 package: dpkg must know that architecture before apt can
# find it.
ensure_i386_architecture() {
  if dpkg --print-foreign-architectures | grep -qx i386; then return; fi
  echo "build-windows-deps: adding the i386 package architecture for wine32"
  as_root dpkg --add-architecture i386
}

install_packages() {
  local missing=()
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then return; fi
  echo "build-windows-deps: installing ${missing[*]}"
  ensure_i386_architecture
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Fetches the Debian source packages through a private apt state: the deb-src
# entry, its lists and caches live under the build dir only and are deleted
# afterwards, so the machine's apt configuration is never changed.
fetch_sources() {
  local src_dir="$1"
  local apt_dir="$deps_dir/apt$suffix"
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
  # Same deb822 form as /etc/apt/sources.list.d/debian.sources.
  cat >"$apt_dir/bookworm-src.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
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
  mkdir -p "$src_dir"
  (cd "$src_dir" && apt-get "${apt_options[@]}" source -qq curl yaml-cpp)
  rm -rf "$apt_dir"
}

toolchain="$root/cmake/mingw-w64-$arch.cmake"

build_curl() {
  local source="$1"
  cmake -S "$source" -B "$deps_dir/build-curl$suffix" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELKARO_WIN_DEPS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF >/dev/null
  cmake --build "$deps_dir/build-curl$suffix" -j "$jobs" >/dev/null
  cmake --install "$deps_dir/build-curl$suffix" >/dev/null
}

build_yaml_cpp() {
  local source="$1"
  cmake -S "$source" -B "$deps_dir/build-yaml-cpp$suffix" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELKARO_WIN_DEPS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DYAML_BUILD_SHARED_LIBS=OFF -DBUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF \
    -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF >/dev/null
  cmake --build "$deps_dir/build-yaml-cpp$suffix" -j "$jobs" >/dev/null
  cmake --install "$deps_dir/build-yaml-cpp$suffix" >/dev/null
}

# The header-only library comes from the Debian package, in an include dir of
# its own: pointing the cross compiler at /usr/include would shadow mingw's
# C and C++ headers with the Linux ones.
install_nlohmann_json() {
  local include_dir="$prefix/nlohmann-json/include"
  rm -rf "$include_dir"
  mkdir -p "$include_dir" "$prefix/lib/cmake/nlohmann_json"
  cp -r /usr/include/nlohmann "$include_dir/"
  cat >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<'CONFIG'
# Debian's nlohmann-json headers, copied for the Windows cross build.
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../nlohmann-json/include")
endif()
set(nlohmann_json_FOUND TRUE)
CONFIG
}

install_packages

stamp="$prefix/.velkaro-win-deps"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe_version" ]; then
  echo "build-windows-deps: $prefix is up to date"
  exit 0
fi

start=$SECONDS
rm -rf "$prefix" "$deps_dir/src$suffix" "$deps_dir/build-curl$suffix" "$deps_dir/build-yaml-cpp$suffix"
fetch_sources "$deps_dir/src$suffix"
curl_source="$(find "$deps_dir/src$suffix" -maxdepth 1 -type d -name 'curl-*' | head -n 1)"
yaml_source="$(find "$deps_dir/src$suffix" -maxdepth 1 -type d -name 'yaml-cpp-*' | head -n 1)"
if [ -z "$curl_source" ] || [ -z "$yaml_source" ]; then
  echo "build-windows-deps: source packages were not unpacked" >&2
  exit 1
fi
build_curl "$curl_source"
build_yaml_cpp "$yaml_source"
install_nlohmann_json
echo "$recipe_version" >"$stamp"
echo "build-windows-deps: built $prefix in $((SECONDS - start)) s"
