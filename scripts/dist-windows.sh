#!/usr/bin/env bash
# Packs both Windows builds into one zip that is the same byte for byte for
# the same inputs (fixed time stamps, sorted entries, no extra attributes):
#   x64/  BonDriver_Velkaro.dll and velkaro_host.exe for 64-bit hosts
#   x86/  the same for 32-bit hosts
#   BonDriver_Velkaro.yml.sample, INSTALL-Windows.txt, LICENSE.txt and
#   THIRD-PARTY-NOTICES.txt (written from the binaries' links by
#   packaging/windows/third-party-notices.sh)
# The text files get CRLF line ends: Notepad before Windows 10 1809 shows an LF
# file as one line.
#
# Usage: scripts/dist-windows.sh [--x64-only] [OUTPUT.zip]
#   (default: build-win-dist/BonDriver_Velkaro-windows.zip)
# The x86 folder needs the 32-bit cross build (cmake/mingw-w64-i686.cmake and
# its deps prefix); without it the script stops unless --x64-only is given.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
x64_only=0
if [ "${1:-}" = "--x64-only" ]; then
  x64_only=1
  shift
fi
out="${1:-$root/build-win-dist/BonDriver_Velkaro-windows.zip}"
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
# VELKARO_JOBS as in the other builds; else at most 4, beside other work.
jobs="${VELKARO_JOBS:-$(nproc)}"
if [ -z "${VELKARO_JOBS:-}" ] && [ "$jobs" -gt 4 ]; then jobs=4; fi
# strip rewrites the PE header's time stamp: the zip entries' fixed date instead of now.
export SOURCE_DATE_EPOCH=946684800

x86_toolchain="$root/cmake/mingw-w64-i686.cmake"
if [ "$x64_only" -eq 0 ] && [ ! -f "$x86_toolchain" ]; then
  echo "dist-windows: no 32-bit build: $x86_toolchain is missing." >&2
  echo "dist-windows: run with --x64-only to pack the 64-bit build alone." >&2
  exit 1
fi

# build ARCH BUILD_DIR TOOLCHAIN: the DLL and the tool, with stripped copies
# staged in ARCH/; the debug information stays in the build.
stage="$root/build-win-dist/stage"
rm -rf "$stage"
mkdir -p "$stage" "$(dirname "$out")"
build() {
  local arch="$1" dir="$2" toolchain="$3" strip="$4"
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; then
    echo "dist-windows: configuring the $arch build in $dir failed (are its deps built?)" >&2
    exit 1
  fi
  cmake --build "$dir" -j "$jobs" --target BonDriver_Velkaro velkaro_host
  mkdir -p "$stage/$arch"
  "$strip" --strip-all -o "$stage/$arch/BonDriver_Velkaro.dll" "$dir/src/library/BonDriver_Velkaro.dll"
  "$strip" --strip-all -o "$stage/$arch/velkaro_host.exe" "$dir/tools/velkaro_host/velkaro_host.exe"
}

bash scripts/build-windows-deps.sh
# The compiler cache of the other builds.
source scripts/build-env.sh
build x64 build-win "$root/cmake/mingw-w64-x86_64.cmake" x86_64-w64-mingw32-strip
entries=(x64/BonDriver_Velkaro.dll x64/velkaro_host.exe)
linked=(x64/BonDriver_Velkaro.dll=build-win:src/library/BonDriver_Velkaro.dll
        x64/velkaro_host.exe=build-win:tools/velkaro_host/velkaro_host.exe)
if [ "$x64_only" -eq 0 ]; then
  bash scripts/build-windows-deps.sh i686
  build x86 build-win32 "$x86_toolchain" i686-w64-mingw32-strip
  entries+=(x86/BonDriver_Velkaro.dll x86/velkaro_host.exe)
  linked+=(x86/BonDriver_Velkaro.dll=build-win32:src/library/BonDriver_Velkaro.dll
           x86/velkaro_host.exe=build-win32:tools/velkaro_host/velkaro_host.exe)
fi
bash packaging/windows/third-party-notices.sh "$stage/THIRD-PARTY-NOTICES.txt" "${linked[@]}"
cp BonDriver_Velkaro.yml.sample "$stage/"
cp packaging/windows/INSTALL-Windows.txt "$stage/"
cp LICENSE "$stage/LICENSE.txt"
texts=(BonDriver_Velkaro.yml.sample INSTALL-Windows.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
for text in "${texts[@]}"; do sed -i 's/\r$//; s/$/\r/' "$stage/$text"; done
entries+=("${texts[@]}")

for entry in "${entries[@]}"; do
  chmod 0644 "$stage/$entry"
  TZ=UTC touch -t 200001010000 "$stage/$entry"
done
rm -f "$out"
(cd "$stage" && printf '%s\n' "${entries[@]}" | LC_ALL=C sort | TZ=UTC zip -q -X -D "$out" -@)
echo "dist-windows: $out"
sha256sum "$out"
