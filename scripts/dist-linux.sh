#!/usr/bin/env bash
# Packs one .tar.gz per Linux architecture, each the same byte for byte for
# the same inputs (fixed time stamps, owner and modes, sorted entries, gzip
# without a name or time), holding one folder BonDriver_Velkaro-linux-ARCH/:
#   BonDriver_Velkaro.so and velkaro_host, stripped
#   BonDriver_Velkaro.yml.sample, INSTALL-Linux.txt, LICENSE and
#   THIRD-PARTY-NOTICES.txt (written from the binaries' links by
#   packaging/linux/third-party-notices.sh)
# The ARM builds are cross-built against the sysroots of
# scripts/build-arm-sysroot.sh. Each architecture builds in a tree of its own,
# build-dist-ARCH, without tests and without run paths, and with the source
# folder mapped to "." in what the compiler writes, so the binaries do not
# depend on where the checkout lies.
#
# Usage: scripts/dist-linux.sh [--out DIR] [ARCH...]
#   ARCH: x86_64, arm64, armhf (default: all three)
#   DIR default: build-linux-dist; the archives are
#   DIR/BonDriver_Velkaro-linux-ARCH.tar.gz
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
out_dir="$root/build-linux-dist"
if [ "${1:-}" = "--out" ]; then
  out_dir="$2"
  shift 2
fi
case "$out_dir" in /*) ;; *) out_dir="$PWD/$out_dir" ;; esac
arches=("$@")
[ ${#arches[@]} -ne 0 ] || arches=(x86_64 arm64 armhf)
# VELKARO_JOBS as in the other builds; else at most 4, beside other work.
jobs="${VELKARO_JOBS:-$(nproc)}"
if [ -z "${VELKARO_JOBS:-}" ] && [ "$jobs" -gt 4 ]; then jobs=4; fi
# The archives' one time stamp, as in the Windows zip.
epoch=946684800

./scripts/install-deps.sh
for arch in "${arches[@]}"; do
  case "$arch" in
    x86_64) ;;
    arm64 | armhf) bash scripts/build-arm-sysroot.sh "$arch" ;;
    *)
      echo "dist-linux: unknown architecture $arch (x86_64, arm64 or armhf)" >&2
      exit 2
      ;;
  esac
done
source scripts/build-env.sh

stage="$out_dir/stage"
rm -rf "$stage"
mkdir -p "$stage"
for arch in "${arches[@]}"; do
  dir="build-dist-$arch"
  toolchain=() strip=strip
  case "$arch" in
    x86_64)
      if [ "$(uname -m)" != x86_64 ]; then
        echo "dist-linux: the x86_64 archive is built natively, on an x86_64 machine" >&2
        exit 1
      fi
      ;;
    arm64) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake") strip=aarch64-linux-gnu-strip ;;
    armhf) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake") strip=arm-linux-gnueabihf-strip ;;
  esac
  echo "dist-linux: building $arch in $dir"
  flags="-ffile-prefix-map=$root=."
  cmake -S . -B "$dir" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELKARO_BUILD_TESTS=OFF -DCMAKE_SKIP_RPATH=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" > /dev/null
  cmake --build "$dir" -j "$jobs" --target BonDriver_Velkaro velkaro_host

  name="BonDriver_Velkaro-linux-$arch"
  folder="$stage/$name"
  mkdir -p "$folder"
  "$strip" --strip-all -o "$folder/BonDriver_Velkaro.so" "$dir/src/library/BonDriver_Velkaro.so"
  "$strip" --strip-all -o "$folder/velkaro_host" "$dir/tools/velkaro_host/velkaro_host"
  bash packaging/linux/third-party-notices.sh "$folder/THIRD-PARTY-NOTICES.txt" \
    "BonDriver_Velkaro.so=$dir:src/library/BonDriver_Velkaro.so" \
    "velkaro_host=$dir:tools/velkaro_host/velkaro_host"
  cp BonDriver_Velkaro.yml.sample packaging/linux/INSTALL-Linux.txt LICENSE "$folder/"
  chmod 0755 "$folder" "$folder/BonDriver_Velkaro.so" "$folder/velkaro_host"
  chmod 0644 "$folder/BonDriver_Velkaro.yml.sample" "$folder/INSTALL-Linux.txt" "$folder/LICENSE" \
    "$folder/THIRD-PARTY-NOTICES.txt"

  archive="$out_dir/$name.tar.gz"
  rm -f "$archive"
  # GNU format: no extended headers with access times or the packer's names.
  (cd "$stage" && LC_ALL=C tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$epoch" -cf - "$name") | gzip -9 -n > "$archive"
  echo "dist-linux: $archive"
  tar -tvzf "$archive" --numeric-owner
  sha256sum "$archive"
done
