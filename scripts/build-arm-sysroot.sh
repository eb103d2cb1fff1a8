#!/usr/bin/env bash
# Installs the cross toolchain and qemu-user for one ARM Linux architecture
# and makes the sysroot that cmake/ARCH's toolchain file builds and runs
# against: the target architecture's Debian packages of libcurl, yaml-cpp,
# OpenSSL, cpp-httplib, GoogleTest and the C and C++ runtimes, unpacked with
# dpkg-deb into a folder of the build's own. Nothing of the target
# architecture is installed on the machine: its packages are fetched through
# a private apt state (the lists and caches live under the work dir and are
# deleted afterwards), so neither the machine's apt configuration nor its
# native packages change (libyaml-cpp-dev of two architectures is not
# co-installable).
#
# A sysroot is kept outside the clone, in
# ~/.cache/velkaro-arm-sysroot/<arch>-<key> (VELKARO_CACHE_DIR moves
# ~/.cache), where the key hashes what it is made from: the architecture, this
# script and the exact versions of the packages it names, which are those of
# the installed native packages (so both builds use the same code; what these
# depend on is taken as Debian resolves it then, and recorded in the sysroot's
# package lists). A fresh checkout copies a cached sysroot; any change of an
# input makes it again.
#
# Usage: scripts/build-arm-sysroot.sh [ARCH] [SYSROOT]
#   ARCH: arm64 (default) or armhf
#   SYSROOT default: build-arm-deps/sysroot-ARCH
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deps_dir="$root/build-arm-deps"
arch=arm64
case "${1:-}" in
  arm64 | armhf)
    arch="$1"
    shift
    ;;
esac
sysroot="${1:-$deps_dir/sysroot-$arch}"

case "$arch" in
  arm64) triple=aarch64-linux-gnu qemu=qemu-user-static ;;
  armhf) triple=arm-linux-gnueabihf qemu=qemu-user-static ;;
esac

# What the build and the tests link, by their Debian names; each is taken at
# the version of the native package of the same name.
target_packages=(
  libc6 libgcc-s1 libstdc++6
  libcurl4-openssl-dev libyaml-cpp-dev libssl-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev nlohmann-json3-dev libcli11-dev
)
# Pulled in by the -dev packages above for the C library's headers, which the
# cross toolchain brings itself: left out, so that only one copy of them is on
# the include path.
skipped_packages=(libc6-dev libc-dev-bin linux-libc-dev libcrypt-dev libnsl-dev libtirpc-dev
                  rpcsvc-proto)

native_arch="$(dpkg --print-architecture)"
native_version() { dpkg-query -W -f='${Version}' "$1:$native_arch" 2> /dev/null || dpkg-query -W -f='${Version}' "$1"; }

# The inputs of ARCH's sysroot, one per line; the cache key is their hash.
sysroot_inputs() {
  local package
  echo "arch $arch"
  echo "script $(sha256sum < "$root/scripts/build-arm-sysroot.sh" | cut -d' ' -f1)"
  for package in "${target_packages[@]}"; do
    echo "$package $(native_version "$package")"
  done
}

# fetch_debs DIR PACKAGE...: downloads the packages given (name or
# name=version) of ARCH and everything they depend on into DIR, resolved
# against an empty system through a private apt state. Returns non-zero when
# a version is not to be had.
fetch_debs() {
  local debs_dir="$1"
  shift
  local apt_dir="$deps_dir/apt-$arch"
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" \
    "$apt_dir/state"
  touch "$apt_dir/state/status"
  # The suites the machine's own packages come from, for ARCH alone.
  cat > "$apt_dir/target.sources" << SOURCES
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Architectures: $arch
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Architectures: $arch
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  local apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/target.sources"
    -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::Etc::Preferences=/dev/null"
    -o "Dir::Etc::PreferencesParts=$apt_dir/parts"
    -o "Dir::State=$apt_dir/state"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::State::status=$apt_dir/state/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Architecture=$arch"
    -o "APT::Architectures::=$arch"
    -o "APT::Sandbox::User=root"
  )
  local status=0
  apt-get "${apt_options[@]}" update -qq || status=$?
  if [ "$status" -eq 0 ]; then
    apt-get "${apt_options[@]}" install -qq -y --download-only --no-install-recommends "$@" \
      > /dev/null || status=$?
  fi
  rm -rf "$debs_dir"
  mkdir -p "$debs_dir"
  if [ "$status" -eq 0 ]; then mv "$apt_dir"/cache/archives/*.deb "$debs_dir/"; fi
  rm -rf "$apt_dir"
  return $status
}

# unpack_sysroot DEBS_DIR SYSROOT: every package but the skipped ones, with
# what each installed listed in SYSROOT/.velkaro-packages/<package>.list (for
# the notices of the Linux archives), the manuals and change logs left out.
unpack_sysroot() {
  local debs_dir="$1" target="$2" deb package link
  rm -rf "$target"
  mkdir -p "$target/.velkaro-packages"
  for deb in "$debs_dir"/*.deb; do
    package="$(dpkg-deb -f "$deb" Package)"
    case " ${skipped_packages[*]} " in *" $package "*) continue ;; esac
    dpkg-deb -x "$deb" "$target"
    dpkg-deb -f "$deb" Package Version Architecture Source > "$target/.velkaro-packages/$package.control"
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -n 's|^\./|/|p' | grep -v '/$' \
      > "$target/.velkaro-packages/$package.list"
  done
  rm -rf "$target/usr/share/man" "$target/usr/share/lintian" "$target/usr/share/info"
  find "$target/usr/share/doc" -type f ! -name copyright -delete
  # Links that point into / (libz.so -> /lib/...) point into the sysroot
  # instead, for the linker and for qemu's -L.
  while IFS= read -r link; do
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$target$(readlink "$link")")" "$link"
  done < <(find "$target" -type l -lname '/*')
}

# build_sysroot SYSROOT: from the exact versions the key names. When Debian no
# longer offers one of them it takes the versions it offers instead and sets
# built_exact=0: that sysroot is not cached.
build_sysroot() {
  local target="$1" debs_dir="$deps_dir/debs-$arch" package pinned=()
  built_exact=1
  for package in "${target_packages[@]}"; do pinned+=("$package=$(native_version "$package")"); done
  if ! fetch_debs "$debs_dir" "${pinned[@]}"; then
    echo "build-arm-sysroot: ${pinned[*]} not offered for $arch; taking the current versions," \
      "uncached" >&2
    fetch_debs "$debs_dir" "${target_packages[@]}"
    built_exact=0
  fi
  unpack_sysroot "$debs_dir" "$target"
  rm -rf "$debs_dir"
}

# The native packages whose versions the key names, the cross toolchain and
# the emulator.
"$root/scripts/install-deps.sh" "g++-$triple" "$qemu" dpkg-dev libcurl4-openssl-dev \
  libyaml-cpp-dev libssl-dev libcpp-httplib-dev libgtest-dev libgmock-dev nlohmann-json3-dev \
  libcli11-dev
source "$root/scripts/build-env.sh"
source "$root/scripts/cached-tree.sh"
cached_tree build-arm-sysroot velkaro-arm-sysroot "$arch" "$(sysroot_inputs)" "$sysroot" \
  build_sysroot "$sysroot"
