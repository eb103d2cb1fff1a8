#!/usr/bin/env bash
# Cross-builds BonDriver_Velkaro.dll and velkaro_host.exe for Windows x64 and
# x86 and runs their Windows tests under wine (64- and 32-bit), headless,
# against the server simulator of the Linux build on loopback. Exits non-zero
# on any failure. Build dirs: build-win-deps, and per architecture build-win
# and build-win-tests (x64), build-win32 and build-win32-tests (x86), each
# tests dir with its wine prefix inside (copied afresh from the cache for each
# run; the two architectures run side by side); the simulator is the plain
# tree's of scripts/test.sh (build-test-plain), built here if missing.
# VELKARO_WIN_ARCHES="x86_64" (or "i686") runs one architecture only.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/build-env.sh
read -r -a arches <<<"${VELKARO_WIN_ARCHES:-x86_64 i686}"
start=$SECONDS

# The build dirs of one architecture: x64 keeps the names it always had.
build_dir() { if [ "$1" = x86_64 ]; then echo build-win; else echo build-win32; fi; }
tests_dir() { echo "$root/$(build_dir "$1")-tests"; }
dll_of() { echo "$root/$(build_dir "$1")/src/library/BonDriver_Velkaro.dll"; }
host_exe_of() { echo "$root/$(build_dir "$1")/tools/velkaro_host/velkaro_host.exe"; }

for arch in "${arches[@]}"; do
  bash scripts/build-windows-deps.sh "$arch"
  toolchain="$root/cmake/mingw-w64-$arch.cmake"
  echo "test-windows: building the $arch DLL, the host tool and the test programs"
  cmake -S . -B "$(build_dir "$arch")" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_WERROR=ON >/dev/null
  cmake --build "$(build_dir "$arch")" -j "$velkaro_jobs" --target BonDriver_Velkaro velkaro_host
  cmake -S tests_windows -B "$(tests_dir "$arch")" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_WERROR=ON >/dev/null
  cmake --build "$(tests_dir "$arch")" -j "$velkaro_jobs"
done

echo "test-windows: building the simulator"
configure_test_tree plain ""
cmake --build build-test-plain -j "$velkaro_jobs" --target velkaro_sim
sim="$root/build-test-plain/tools/velkaro_sim/velkaro_sim"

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

run_dir="$root/build-win-tests/run"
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
start_sim slow --stream-delay-ms 6500
start_sim broken --status /api/config=500
# Every stream connection reset after 1,000,100 bytes: a driver with
# reconnection on rides it out, one without ends the stream.
start_sim reset --reset-after 1000100
sims_started() {
  for name in sim slow broken reset; do [ -s "$run_dir/$name.port" ] || return 1; done
}
for _ in $(seq 100); do
  if sims_started; then break; fi
  sleep 0.1
done
sims_started || { fail "simulator did not start"; exit 1; }
url="http://127.0.0.1:$(cat "$run_dir/sim.port")"
slow_url="http://127.0.0.1:$(cat "$run_dir/slow.port")"
broken_url="http://127.0.0.1:$(cat "$run_dir/broken.port")"
reset_url="http://127.0.0.1:$(cat "$run_dir/reset.port")"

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

# The host tool against the DLL beside its settings, as a user runs it before
# starting a TV host. host_case NAME EXIT TEXT ARGS...: the tool's exit code
# must be EXIT and TEXT must be in what it prints (output and errors).
host_case() {
  local name="$arch velkaro_host $1" want_exit="$2" want_text="$3"
  shift 3
  echo "test-windows: $name"
  local out="$run_dir/host-${name//[^a-zA-Z0-9]/_}.out"
  local got=0
  timeout 300 wine "$host_exe" "$@" >"$out" 2>&1 || got=$?
  if [ "$got" -ne "$want_exit" ]; then
    fail "$name: exit $got, wanted $want_exit"
  elif ! grep -qF -- "$want_text" "$out"; then
    fail "$name: \"$want_text\" not in its output"
  else
    return 0
  fi
  sed 's/^/    /' "$out" >&2
}

# Every host tool case of one architecture.
host_tool_cases() {
  local host_dll='C:\msvc_host\BonDriver_Velkaro.dll'
  cp "$tests/BonDriver_Gxx.dll" "$drive_c/msvc_host/"
  # Channel names travel as UTF-16 from the driver and must reach the output as
  # UTF-8 unchanged, and a name given on the command line must reach the tool
  # whole although the ANSI code page (1252 here) cannot hold it.
  host_case "list" 0 "  0/1    音楽𝄞チャンネル" list "$host_dll"
  host_case "list --json" 0 '"name": "スカイ・チャンネル１１０"' list "$host_dll" --json
  local ts_file="$run_dir/stream-$arch.ts"
  host_case "stream --name" 0 "  channel     0/0 ＮＨＫ総合１・東京 (space GR)" \
    stream "$host_dll" --name ＮＨＫ総合 --bytes 2M -o "$(windows_path "$ts_file")"
  [ "$(stat -c %s "$ts_file" 2>/dev/null)" = 2000000 ] ||
    fail "$arch velkaro_host stream: not 2000000 bytes in $ts_file"
  host_case "check" 0 "TS check: OK" check "$(windows_path "$ts_file")"
  # Standard output takes the stream byte for byte (text mode would add CRs).
  echo "test-windows: $arch velkaro_host stream -o -"
  local stdout_bytes
  stdout_bytes="$(timeout 300 wine "$host_exe" stream "$host_dll" --channel 2/0 --bytes 1M -o - \
    2>/dev/null | wc -c)"
  [ "$stdout_bytes" = 1000000 ] ||
    fail "$arch velkaro_host stream -o -: $stdout_bytes bytes, wanted 1000000"
  host_case "zap" 0 "2 of 2 channels ready" zap "$host_dll" --channel 0/0 --channel 2/0
  host_case "info" 0 "live streaming     enabled" info "$host_dll"
  # The driver refuses the channel at SetChannel or ends the stream at once;
  # either is its verdict, not a time-out.
  host_case "stream refused by the server" 6 "velkaro_host: stream failed: the driver " \
    stream "$host_dll" --name ＢＳ日テレ --timeout 1
  host_case "library missing" 2 "cannot load" list 'C:\msvc_host\BonDriver_Nothing.dll'
  if [ "$arch" = x86_64 ]; then
    host_case "DLL of the other architecture" 2 \
      "this is a 32-bit DLL; a 64-bit host needs the x64 one" \
      list "$(windows_path "$tests/other_arch_driver.dll")"
  else
    host_case "DLL of the other architecture" 2 \
      "this is a 64-bit DLL; a 32-bit host needs the x86 one" \
      list "$(windows_path "$tests/other_arch_driver.dll")"
  fi
  host_case "no export" 3 "has no CreateBonDriver export" list 'C:\windows\system32\version.dll'
  host_case "no MSVC type record" 3 "it has no MSVC run-time type record" \
    list 'C:\msvc_host\BonDriver_Gxx.dll'
  host_case "bad option" 1 "unknown option --colour" list "$host_dll" --colour
  # The driver's lines go to the debugger output; the tool hears them in its
  # own process and shows them, so the reason for refused settings is there
  # and the exit code says what it is.
  mkdir -p "$drive_c/refused"
  cp "$drive_c/msvc_host/BonDriver_Velkaro.dll" "$drive_c/refused/"
  printf 'baseURL: %s\nversion: v9\nmpegTsStreamingMode: 0\n' "$url" \
    >"$drive_c/refused/BonDriver_Velkaro.yml"
  host_case "info, settings refused" 8 "[BonDriver_Velkaro] ERROR: Incorrect Velkaro version: v9" \
    info 'C:\refused\BonDriver_Velkaro.dll'
  host_case "list, settings refused" 8 "[BonDriver_Velkaro] ERROR: Incorrect Velkaro version: v9" \
    list 'C:\refused\BonDriver_Velkaro.dll'
  # The driver's reconnection lines, heard the same way, make the summary.
  mkdir -p "$drive_c/reconnect" "$drive_c/cut"
  cp "$drive_c/msvc_host/BonDriver_Velkaro.dll" "$drive_c/reconnect/"
  cp "$drive_c/msvc_host/BonDriver_Velkaro.dll" "$drive_c/cut/"
  printf 'baseURL: %s\nversion: v2\nmpegTsStreamingMode: 0\nreconnect:\n  intervalMs: 100\n' \
    "$reset_url" >"$drive_c/reconnect/BonDriver_Velkaro.yml"
  printf 'baseURL: %s\nversion: v2\nmpegTsStreamingMode: 0\n' "$reset_url" \
    >"$drive_c/cut/BonDriver_Velkaro.yml"
  host_case "stream, reconnected" 0 "  reconnects  1 (" \
    stream 'C:\reconnect\BonDriver_Velkaro.dll' --channel 0/0 --bytes 1500000
  host_case "stream, ended by the server" 6 "Stream: ended by the driver after " \
    stream 'C:\cut\BonDriver_Velkaro.dll' --channel 0/0 --seconds 5
  # Paths outside the ANSI code page: the DLL, its settings and the output file.
  mkdir -p "$drive_c/テレビ"
  cp "$drive_c/msvc_host/BonDriver_Velkaro.dll" "$drive_c/msvc_host/BonDriver_Velkaro.yml" \
    "$drive_c/テレビ/"
  host_case "list in C:\テレビ" 0 "  0/0    ＮＨＫ総合１・東京" list 'C:\テレビ\BonDriver_Velkaro.dll'
  host_case "info in C:\テレビ" 0 "(settings C:\テレビ\BonDriver_Velkaro.yml)" \
    info 'C:\テレビ\BonDriver_Velkaro.dll'
  host_case "stream to C:\テレビ\録画.ts" 0 "  output      C:\テレビ\録画.ts" \
    stream 'C:\テレビ\BonDriver_Velkaro.dll' --channel 0/0 --bytes 1M -o 'C:\テレビ\録画.ts'
  [ "$(stat -c %s "$drive_c/テレビ/録画.ts" 2>/dev/null)" = 1000000 ] ||
    fail "$arch velkaro_host stream: not 1000000 bytes in C:\テレビ\録画.ts"
  # The loader and calls against a DLL that the compiler built for the MSVC
  # ABI of this architecture, with its own type records.
  host_case "list (compiler-built MSVC DLL)" 0 "Space 0: 地上 (1 channel)" \
    list "$(windows_path "$tests/msvc_driver.dll")"
  run "host_kit_check" wine "$tests/host_kit_check.exe" \
    "$(windows_path "$tests/msvc_driver.dll")" "$(windows_path "$tests/BonDriver_Gxx.dll")"
}

# Every run starts from an untouched prefix, so nothing a test left in drive_c
# can stand in for what a later run should write. wineboot takes 10-20 s to
# make one; a pristine prefix per architecture and wine version is kept in the
# cache and copied instead (a couple of seconds).
fresh_prefix() {
  local arch="$1" prefix="$2" key entry
  key="$(printf '%s\n' "$WINEARCH" "$(wine --version)" \
    "$(dpkg-query -W -f='${Version}' wine wine64 wine32 libwine 2>/dev/null)" |
    sha256sum | cut -c1-16)"
  entry="$velkaro_cache_dir/velkaro-wine-prefix/$arch-$key"
  if [ ! -f "$entry/system.reg" ]; then
    echo "test-windows: creating the $arch wine prefix"
    local staging="$entry.$$.tmp"
    rm -rf "$staging"
    mkdir -p "$(dirname "$entry")"
    WINEPREFIX="$staging" timeout 300 wineboot --init >/dev/null 2>&1
    WINEPREFIX="$staging" timeout 120 wineserver -w
    # Renamed into place whole, so a run beside this one never copies half.
    mv -T "$staging" "$entry" 2>/dev/null || rm -rf "$staging"
  fi
  rm -rf "$prefix"
  cp -a "$entry" "$prefix"
}

# Every Windows test of one architecture, in that architecture's own wine
# prefix (x86: a 32-bit prefix, run by wine's 32-bit side alone).
test_arch() {
  local arch="$1" tests dll drive_c host_exe
  tests="$(tests_dir "$arch")"
  dll="$(dll_of "$arch")"
  host_exe="$(host_exe_of "$arch")"
  export WINEPREFIX="$tests/wineprefix"
  if [ "$arch" = i686 ]; then export WINEARCH=win32; else export WINEARCH=win64; fi
  fresh_prefix "$arch" "$WINEPREFIX"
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
  host_tool_cases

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
  # The tool's output stays UTF-8 whatever the ANSI code page.
  LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 host_case "list (code page 932)" 0 "  1/1    ＢＳ日テレ" \
    list 'C:\msvc_host\BonDriver_Velkaro.dll'
  codepage_case ja_JP.UTF-8 932 'C:\テレビ_太郎'
  codepage_case C.UTF-8 1252 'C:\TV_Šport'
  # Characters the ANSI code page lacks: the file is still found, only the log
  # line shows the code page's stand-in.
  codepage_case C.UTF-8 1252 'C:\Users\太郎\TVTest'
  stop_wineserver
}
# The architectures run side by side (each in its own prefix and wineserver,
# against the same simulators): most of their time is waiting on wine and the
# network, not the processor. Each one's lines are shown together once it ends.
arch_pids=()
for arch in "${arches[@]}"; do
  (
    failed=0
    test_arch "$arch"
    exit "$failed"
  ) >"$run_dir/test-$arch.log" 2>&1 &
  arch_pids+=($!)
done
for i in "${!arches[@]}"; do
  arch_failed=0
  wait "${arch_pids[$i]}" || arch_failed=1
  cat "$run_dir/test-${arches[$i]}.log"
  [ "$arch_failed" -eq 0 ] || fail "${arches[$i]}: see the lines above"
done

echo "test-windows: $((SECONDS - start)) s"
if [ "$failed" -ne 0 ]; then
  echo "test-windows: FAILED" >&2
  exit 1
fi
echo "test-windows: all passed"
