#!/usr/bin/env bash
# Packs BonDriver_Velkaro.dll, the sample settings and the install note into a
# zip that is the same byte for byte for the same inputs: fixed time stamps, a
# fixed entry order, no extra file attributes.
#
# Usage: scripts/dist-windows.sh [OUTPUT.zip]
#   (default: build-win-dist/BonDriver_Velkaro-windows-x64.zip)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
out="${1:-$root/build-win-dist/BonDriver_Velkaro-windows-x64.zip}"

bash scripts/build-windows-deps.sh
source scripts/build-env.sh
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-win -j "$velkaro_jobs" --target BonDriver_Velkaro

stage="$root/build-win-dist/stage"
rm -rf "$stage"
mkdir -p "$stage" "$(dirname "$out")"
# The debug information stays in the build; the shipped DLL carries none.
x86_64-w64-mingw32-strip --strip-all -o "$stage/BonDriver_Velkaro.dll" \
  build-win/src/library/BonDriver_Velkaro.dll
cp BonDriver_Velkaro.yml.sample "$stage/"
cp packaging/windows/INSTALL-Windows.txt "$stage/"

entries=(BonDriver_Velkaro.dll BonDriver_Velkaro.yml.sample INSTALL-Windows.txt)
for entry in "${entries[@]}"; do
  chmod 0644 "$stage/$entry"
  TZ=UTC touch -t 200001010000 "$stage/$entry"
done
rm -f "$out"
(cd "$stage" && TZ=UTC zip -q -X -D "$out" $(printf '%s\n' "${entries[@]}" | LC_ALL=C sort))
echo "dist-windows: $out"
sha256sum "$out"
