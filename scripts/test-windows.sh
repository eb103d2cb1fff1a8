#!/usr/bin/env bash
# Cross-builds BonDriver_Velkaro.dll and runs its Windows tests under wine,
# headless, against the server simulator of the Linux build on loopback.
# Exits non-zero on any failure. Build dirs: build-win-deps, build-win,
# build-win-tests (with the wine prefix inside); the simulator is the plain
# tree's of scripts/test.sh (build-test-plain), built here if missing.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/build-env.sh
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
start=$SECONDS

bash scripts/build-windows-deps.sh

echo "test-windows: building the DLL"
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_WERROR=ON >/dev/null
cmake --build build-win -j "$velkaro_jobs" --target BonDriver_Velkaro
dll="$root/build-win/src/library/BonDriver_Velkaro.dll"

echo "test-windows: building the simulator and the Windows test programs"
configure_test_tree plain ""
cmake --build build-test-plain -j "$velkaro_jobs" --target velkaro_sim
sim="$root/build-test-plain/tools/velkaro_sim/velkaro_sim"
cmake -S tests_windows -B build-win-tests -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_WERROR=ON >/dev/null
cmake --build build-win-tests -j "$velkaro_jobs"
tests="$root/build-win-tests"

failed=0
fail() {
  echo "test-windows: FAILED: $*" >&2
  failed=1
}

echo "test-windows: export and import tables"
exports="$(x86_64-w64-mingw32-objdump -p "$dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p')"
[ "$exports" = "CreateBonDriver" ] || fail "exports are not exactly CreateBonDriver: $exports"
# Only DLLs that every Windows x64 system has: no mingw runtime, no curl, no
# C++ runtime DLL beside the driver.
allowed=" ADVAPI32.dll bcrypt.dll CRYPT32.dll KERNEL32.dll msvcrt.dll WS2_32.dll USER32.dll "
while read -r name; do
  case "$allowed" in *" $name "*) ;; *) fail "imports a non-system DLL: $name" ;; esac
done < <(x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p')

run_dir="$tests/run"
rm -rf "$run_dir"
mkdir -p "$run_dir"
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  WINEPREFIX="$tests/wineprefix" wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

start_sim() {
  local name="$1"
  shift
  "$sim" --port 0 --port-file "$run_dir/$name.port" --channels tests_windows/channels.json "$@" \
    >"$run_dir/$name.log" 2>&1 &
  sim_pids+=($!)
}
start_sim sim --rate unlimited --status /api/streams/live/400141/m2ts=500
start_sim slow --delay-ms 1500
for _ in $(seq 100); do
  if [ -s "$run_dir/sim.port" ] && [ -s "$run_dir/slow.port" ]; then break; fi
  sleep 0.1
done
[ -s "$run_dir/sim.port" ] && [ -s "$run_dir/slow.port" ] || { fail "simulator did not start"; exit 1; }
url="http://127.0.0.1:$(cat "$run_dir/sim.port")"
slow_url="http://127.0.0.1:$(cat "$run_dir/slow.port")"

# The Western code page (1252) unless a case asks for another locale.
export WINEPREFIX="$tests/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  LANG=C.UTF-8 LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: creating the wine prefix"
  timeout 300 wineboot --init >/dev/null 2>&1
  timeout 120 wineserver -w
fi
drive_c="$WINEPREFIX/drive_c"
windows_path() { echo "Z:${1//\//\\}"; }

run() {
  local name="$1"
  shift
  echo "test-windows: $name"
  if ! timeout 300 "$@"; then fail "$name"; fi
}
run platform_test wine "$tests/platform_test.exe"
run mingw_host wine "$tests/mingw_host.exe" "$(windows_path "$dll")" "$url" "$slow_url"
mkdir -p "$drive_c/msvc_host"
cp "$dll" "$drive_c/msvc_host/BonDriver_Velkaro.dll"
printf 'baseURL: %s\nversion: v2\nmpegTsStreamingMode: 0\n' "$url" \
  >"$drive_c/msvc_host/BonDriver_Velkaro.yml"
VELKARO_TEST_DLL='C:\msvc_host\BonDriver_Velkaro.dll' run msvc_host wine "$tests/msvc_host.exe"

# A BonDriver folder whose name is outside ASCII, under the ANSI code page of a
# Japanese system (932) and of a Western one (1252): wine takes the code page
# from the locale, and opens such names only when the locale's files exist.
have_locale() { locale -a 2>/dev/null | grep -qix "$1"; }
if ! have_locale ja_JP.utf8; then
  echo "test-windows: generating the ja_JP.UTF-8 locale"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" localedef -i ja_JP -c -f UTF-8 -A /usr/share/locale/locale.alias ja_JP.UTF-8
fi
# A wineserver left from another locale would hand its code page on.
stop_wineserver() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
codepage_case() {
  local locale="$1" code_page="$2" folder="$3"
  local unix_folder="${folder#C:\\}"
  rm -rf "${drive_c:?}/${unix_folder//\\//}"
  stop_wineserver
  run "codepage_host $code_page $folder" env LANG="$locale" LC_ALL="$locale" \
    wine "$tests/codepage_host.exe" "$(windows_path "$dll")" "$folder" "$url" "$code_page"
}
stop_wineserver
run "platform_test (code page 932)" env LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 \
  wine "$tests/platform_test.exe"
codepage_case ja_JP.UTF-8 932 'C:\テレビ_太郎'
codepage_case C.UTF-8 1252 'C:\TV_Šport'
# Characters the ANSI code page lacks: the file is still found, only the log
# line shows the code page's stand-in.
codepage_case C.UTF-8 1252 'C:\Users\太郎\TVTest'

echo "test-windows: $((SECONDS - start)) s"
if [ "$failed" -ne 0 ]; then
  echo "test-windows: FAILED" >&2
  exit 1
fi
echo "test-windows: all passed"
