#!/usr/bin/env bash
# Cross-builds BonDriver_Velkaro.dll, velkaro_host.exe and the Windows test
# programs for x64 and x86 and runs the tests with CTest under wine (64- and
# 32-bit), headless, against the server simulator of the Linux build on
# loopback. Exits non-zero when either architecture fails. Build dirs:
# build-win-deps, build-win (x64) and build-win32 (x86), each holding its wine
# prefixes in wine/ (copied afresh from the cache for each run; the two
# architectures run side by side); the simulator is the plain tree's of
# scripts/test.sh (build-test-plain), built here if missing.
# VELKARO_WIN_ARCHES="x86_64" (or "i686") runs one architecture only; any
# arguments go to both ctest runs (e.g. -R HostTool).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/build-env.sh
read -r -a arches <<<"${VELKARO_WIN_ARCHES:-x86_64 i686}"
start=$SECONDS

# The build dir of one architecture: x64 keeps the name it always had.
build_dir() { if [ "$1" = x86_64 ]; then echo build-win; else echo build-win32; fi; }

for arch in "${arches[@]}"; do
  bash scripts/build-windows-deps.sh "$arch"
  echo "test-windows: building the $arch DLL, the host tool and the test programs"
  cmake -S . -B "$(build_dir "$arch")" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_WERROR=ON >/dev/null
  cmake --build "$(build_dir "$arch")" -j "$velkaro_jobs" --target windows_tests
done

# The caFile cases' certificates are made with the openssl command.
./scripts/install-deps.sh openssl

echo "test-windows: building the simulator"
configure_test_tree plain ""
cmake --build build-test-plain -j "$velkaro_jobs" --target velkaro_sim
sim="$root/build-test-plain/tools/velkaro_sim/velkaro_sim"

# The code page cases need the Japanese locale: wine takes the code page from
# the locale, and opens names outside ASCII only when the locale's files exist.
if ! locale -a 2>/dev/null | grep -qix ja_JP.utf8; then
  echo "test-windows: generating the ja_JP.UTF-8 locale"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" localedef -i ja_JP -c -f UTF-8 -A /usr/share/locale/locale.alias ja_JP.UTF-8
fi
locales=(C.UTF-8 ja_JP.UTF-8)

# Every run starts from untouched prefixes (tests_windows/run_under_wine.sh
# picks one per locale), so nothing a test left in drive_c can stand in for
# what a later run should write. wineboot takes 10-20 s to make one; a
# pristine prefix per architecture and wine version is kept in the cache
# (pristine_prefix ARCH names it, made when missing) and copied instead.
pristine_prefix() {
  local arch="$1" winearch=win64 key entry
  if [ "$arch" = i686 ]; then winearch=win32; fi
  key="$(printf '%s\n' "$winearch" "$(wine --version)" \
    "$(dpkg-query -W -f='${Version}' wine wine64 wine32 libwine 2>/dev/null)" |
    sha256sum | cut -c1-16)"
  entry="$velkaro_cache_dir/velkaro-wine-prefix/$arch-$key"
  if [ ! -f "$entry/system.reg" ]; then
    echo "test-windows: creating the $arch wine prefix" >&2
    local staging="$entry.$$.tmp"
    rm -rf "$staging"
    mkdir -p "$(dirname "$entry")"
    WINEARCH="$winearch" WINEPREFIX="$staging" timeout 300 wineboot --init >/dev/null 2>&1
    WINEPREFIX="$staging" timeout 120 wineserver -w
    # Renamed into place whole, so a run beside this one never copies half.
    mv -T "$staging" "$entry" 2>/dev/null || rm -rf "$staging"
  fi
  echo "$entry"
}
prefix_of() { echo "$root/$(build_dir "$1")/wine/$2"; }
stop_wineservers() {
  local arch locale
  for arch in "${arches[@]}"; do
    for locale in "${locales[@]}"; do
      WINEPREFIX="$(prefix_of "$arch" "$locale")" wineserver -k 2>/dev/null || true
    done
  done
}
stop_wineservers
copies=()
for arch in "${arches[@]}"; do
  entry="$(pristine_prefix "$arch")"
  for locale in "${locales[@]}"; do
    prefix="$(prefix_of "$arch" "$locale")"
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    cp -a "$entry" "$prefix" &
    copies+=($!)
  done
done
for pid in "${copies[@]}"; do wait "$pid"; done

# The simulators the tests read from VELKARO_*_URL (tests_windows/win_test.h).
run_dir="$root/build-win-sims"
rm -rf "$run_dir"
mkdir -p "$run_dir"
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stop_wineservers
}
trap cleanup EXIT
# A private CA and a certificate for localhost it signed, and a CA that
# signed nothing, for the caFile cases: Schannel matches DNS names only.
tls_dir="$run_dir/tls"
mkdir -p "$tls_dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velkaro test CA" \
  -keyout "$tls_dir/ca.key" -out "$tls_dir/ca.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Another test CA" \
  -keyout "$tls_dir/other.key" -out "$tls_dir/other-ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$tls_dir/server.key" -out "$tls_dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  > "$tls_dir/server.ext"
openssl x509 -req -days 2 -in "$tls_dir/server.csr" -CA "$tls_dir/ca.pem" -CAkey "$tls_dir/ca.key" \
  -CAcreateserial -extfile "$tls_dir/server.ext" -out "$tls_dir/server.pem" 2>/dev/null
export VELKARO_TEST_CA="$tls_dir/ca.pem" VELKARO_OTHER_CA="$tls_dir/other-ca.pem"
declare -A sim_options=(
  [VELKARO_SIM_URL]="--rate unlimited --status /api/streams/live/400141/m2ts=500"
  [VELKARO_STALLED_SIM_URL]="--stall-after 0"
  [VELKARO_BROKEN_SIM_URL]="--status /api/config=500"
  # A driver with reconnection on rides the resets out, one without ends the stream.
  [VELKARO_RESET_SIM_URL]="--reset-after 1000100"
  [VELKARO_TLS_SIM_URL]="--tls-cert $tls_dir/server.pem --tls-key $tls_dir/server.key"
)
for name in "${!sim_options[@]}"; do
  # shellcheck disable=SC2086 # the options are words
  "$sim" --port 0 --port-file "$run_dir/$name.port" --channels tests_windows/channels.json \
    ${sim_options[$name]} >"$run_dir/$name.log" 2>&1 &
  sim_pids+=($!)
done
for name in "${!sim_options[@]}"; do
  for _ in $(seq 100); do
    [ -s "$run_dir/$name.port" ] && break
    sleep 0.1
  done
  [ -s "$run_dir/$name.port" ] || { echo "test-windows: the simulator of $name did not start" >&2; exit 1; }
  if [ "$name" = VELKARO_TLS_SIM_URL ]; then
    export "$name=https://localhost:$(cat "$run_dir/$name.port")"
  else
    export "$name=http://127.0.0.1:$(cat "$run_dir/$name.port")"
  fi
done

# The architectures run side by side, each in its own prefixes and
# wineservers, against the same simulators: most of their time is waiting on
# wine and the network, not the processor; VELKARO_JOBS is shared out between
# them. Each one's lines are shown together once it ends.
ctest_jobs=$((velkaro_jobs / ${#arches[@]}))
[ "$ctest_jobs" -ge 1 ] || ctest_jobs=1
arch_pids=()
for arch in "${arches[@]}"; do
  echo "test-windows: testing $arch"
  ctest --test-dir "$(build_dir "$arch")" -j "$ctest_jobs" --no-tests=error --output-on-failure \
    "$@" >"$run_dir/ctest-$arch.log" 2>&1 &
  arch_pids+=($!)
done
failed=()
for i in "${!arches[@]}"; do
  wait "${arch_pids[$i]}" || failed+=("${arches[$i]}")
  echo "=== ${arches[$i]} ==="
  cat "$run_dir/ctest-${arches[$i]}.log"
done

echo "test-windows: $((SECONDS - start)) s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "test-windows: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test-windows: all passed"
