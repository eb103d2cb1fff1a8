#!/usr/bin/env bash
# Cross-builds BonDriver_Velkaro.dll for Windows x64 and x86 and runs its
# Windows tests under wine (64- and 32-bit), headless, against the server
# simulator of the Linux build on loopback. Exits non-zero on any failure.
# Build dirs: build-win-deps, build-win-sim, and per architecture build-win and
# build-win-tests (x64), build-win32 and build-win32-tests (x86), each tests
# dir with its wine prefix inside. VELKARO_WIN_ARCHES="x86_64" (or "i686")
# runs one architecture only.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
if [ "$jobs" -gt 4 ]; then jobs=4; fi
read -r -a arches <<<"${VELKARO_WIN_ARCHES:-x86_64 i686}"
start=$SECONDS

# The build dirs of one architecture: x64 keeps the names it always had.
build_dir() { if [ "$1" = x86_64 ]; then echo build-win; else echo build-win32; fi; }
tests_dir() { echo "$root/$(build_dir "$1")-tests"; }
dll_of() { echo "$root/$(build_dir "$1")/src/library/BonDriver_Velkaro.dll"; }

for arch in "${arches[@]}"; do
  bash scripts/build-windows-deps.sh "$arch"
  toolchain="$root/cmake/mingw-w64-$arch.cmake"
  echo "test-windows: building the $arch DLL and its test programs"
  cmake -S . -B "$(build_dir "$arch")" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$(build_dir "$arch")" -j "$jobs" --target BonDriver_Velkaro
  cmake -S tests_windows -B "$(tests_dir "$arch")" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$(tests_dir "$arch")" -j "$jobs"
done

echo "test-windows: building the simulator"
cmake -S . -B build-win-sim -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_BUILD_TESTS=OFF \
  >/dev/null
cmake --build build-win-sim -j "$jobs" --target velkaro_sim
sim="$root/build-win-sim/tools/velkaro_sim/velkaro_sim"

failed=0
fail() {
  echo "test-windows: FAILED: $*" >&2
  failed=1
}

# The export table holds exactly these undecorated names (no leading
# underscore, no "@N" of stdcall), in the table's own sorted order; the imports
# are only DLLs that every Windows system of that architecture has: no mingw
# runtime, no curl, no C++ runtime DLL beside the driver.
expected_exports="CreateBonDriver CreateBonStruct"
check_tables() {
  local arch="$1" dll
  dll="$(dll_of "$arch")"
  echo "test-windows: $arch export and import tables"
  local exports
  exports="$("$arch-w64-mingw32-objdump" -p "$dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' |
    paste -sd ' ')"
  [ "$exports" = "$expected_exports" ] ||
    fail "$arch exports are not exactly $expected_exports: $exports"
  local allowed=" ADVAPI32.dll bcrypt.dll CRYPT32.dll KERNEL32.dll msvcrt.dll WS2_32.dll USER32.dll "
  local name
  while read -r name; do
    case "$allowed" in *" $name "*) ;; *) fail "$arch imports a non-system DLL: $name" ;; esac
  done < <("$arch-w64-mingw32-objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p')
}
for arch in "${arches[@]}"; do check_tables "$arch"; done

run_dir="$root/build-win-sim/run"
rm -rf "$run_dir"
mkdir -p "$run_dir"
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for arch in "${arches[@]}"; do
    WINEPREFIX="$(tests_dir "$arch")/wineprefix" wineserver -k 2>/dev/null || true
  done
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
start_sim broken --status /api/config=500
sims_started() {
  for name in sim slow broken; do [ -s "$run_dir/$name.port" ] || return 1; done
}
for _ in $(seq 100); do
  if sims_started; then break; fi
  sleep 0.1
done
sims_started || { fail "simulator did not start"; exit 1; }
url="http://127.0.0.1:$(cat "$run_dir/sim.port")"
slow_url="http://127.0.0.1:$(cat "$run_dir/slow.port")"
broken_url="http://127.0.0.1:$(cat "$run_dir/broken.port")"

# The Western code page (1252) unless a case asks for another locale.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
windows_path() { echo "Z:${1//\//\\}"; }

# The code page cases need the Japanese locale: wine takes the code page from
# the locale, and opens names outside ASCII only when the locale's files exist.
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

# Every Windows test of one architecture, in that architecture's own wine
# prefix (x86: a 32-bit prefix, run by wine's 32-bit side alone).
test_arch() {
  local arch="$1" tests dll drive_c
  tests="$(tests_dir "$arch")"
  dll="$(dll_of "$arch")"
  export WINEPREFIX="$tests/wineprefix"
  if [ "$arch" = i686 ]; then export WINEARCH=win32; else export WINEARCH=win64; fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "test-windows: creating the $arch wine prefix"
    timeout 300 wineboot --init >/dev/null 2>&1
    timeout 120 wineserver -w
  fi
  drive_c="$WINEPREFIX/drive_c"

  run() {
    local name="$arch $1"
    shift
    echo "test-windows: $name"
    if ! timeout 300 "$@"; then fail "$name"; fi
  }
  run platform_test wine "$tests/platform_test.exe"
  run mingw_host wine "$tests/mingw_host.exe" "$(windows_path "$dll")" "$url" "$slow_url"
  run struct_host wine "$tests/struct_host.exe" "$(windows_path "$dll")" "$url" "$broken_url"
  mkdir -p "$drive_c/msvc_host"
  cp "$dll" "$drive_c/msvc_host/BonDriver_Velkaro.dll"
  printf 'baseURL: %s\nversion: v2\nmpegTsStreamingMode: 0\n' "$url" \
    >"$drive_c/msvc_host/BonDriver_Velkaro.yml"
  VELKARO_TEST_DLL='C:\msvc_host\BonDriver_Velkaro.dll' run msvc_host wine "$tests/msvc_host.exe"

  # A BonDriver folder whose name is outside ASCII, under the ANSI code page of
  # a Japanese system (932) and of a Western one (1252).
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
  stop_wineserver
}
for arch in "${arches[@]}"; do test_arch "$arch"; done

echo "test-windows: $((SECONDS - start)) s"
if [ "$failed" -ne 0 ]; then
  echo "test-windows: FAILED" >&2
  exit 1
fi
echo "test-windows: all passed"
