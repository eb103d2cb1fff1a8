#!/usr/bin/env bash
# From a fresh Debian 12 machine to a checked recording in one command:
# installs what is missing, builds the driver, the simulator and the host tool,
# starts the simulator on a free loopback port, lets the host tool list the
# channels, ask the server and record one channel while the simulator restarts,
# then stops the simulator.
#
#   ./scripts/demo.sh                 DEMO_SECONDS=20 ./scripts/demo.sh
# VELKARO_JOBS caps the build's parallel jobs, as in the other scripts
# (DEMO_JOBS, its older name, still works); DEMO_CHANNEL picks the channel.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-demo
demo=$build/demo
seconds=${DEMO_SECONDS:-10}
channel_name=${DEMO_CHANNEL:-ＮＨＫ総合１}

heading() { printf '\n=== %s ===\n' "$*"; }
run() {
  printf '$ %s\n' "$*"
  "$@"
}

heading "1. Packages"
./scripts/install-deps.sh
if [ -z "${VELKARO_JOBS:-}" ] && [ -n "${DEMO_JOBS:-}" ]; then export VELKARO_JOBS=$DEMO_JOBS; fi
source scripts/build-env.sh
jobs=$velkaro_jobs
echo "Everything the build needs is installed."

heading "2. Build ($build, Release)"
mkdir -p "$build"
if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_BUILD_TESTS=OFF \
    > "$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  exit 1
fi
cmake --build "$build" -j "$jobs" --target BonDriver_Velkaro velkaro_sim velkaro_host \
  | grep -E "Linking|error|warning" || true
library_built=$build/src/library/BonDriver_Velkaro.so
simulator=$build/tools/velkaro_sim/velkaro_sim
host=$build/tools/velkaro_host/velkaro_host
for file in "$library_built" "$simulator" "$host"; do
  [ -x "$file" ] || { echo "Build did not produce $file"; exit 1; }
done
echo "Built: $library_built, $simulator, $host"

heading "3. Simulated Velkaro server"
mkdir -p "$demo"
rm -f "$demo/sim.port" "$demo/sim.pid" "$demo/out.ts"
# Starts the simulator on the given port (0: a free one) and waits until it
# accepts connections; sets sim_pid and port.
start_simulator() {
  rm -f "$demo/sim.port"
  "$simulator" --port "$1" --port-file "$demo/sim.port" >> "$demo/sim.log" 2>&1 &
  sim_pid=$!
  # The simulator writes its port once it accepts connections.
  for _ in $(seq 100); do
    if grep -qE '^[0-9]+$' "$demo/sim.port" 2> /dev/null; then
      port=$(cat "$demo/sim.port")
      return 0
    fi
    if ! kill -0 "$sim_pid" 2> /dev/null; then
      cat "$demo/sim.log"
      echo "The simulator did not start."
      return 1
    fi
    sleep 0.1
  done
  echo "The simulator did not start listening."
  return 1
}
restarter=
stop_simulator() {
  # Interrupted during the recording: no restart after this.
  if [ -n "$restarter" ] && kill -0 "$restarter" 2> /dev/null; then
    kill -TERM "$restarter"
    wait "$restarter" || true
  fi
  # A restart during the recording leaves the new simulator's id in sim.pid.
  if [ -s "$demo/sim.pid" ]; then sim_pid=$(cat "$demo/sim.pid"); fi
  if kill -0 "$sim_pid" 2> /dev/null; then
    kill -TERM "$sim_pid"
    while kill -0 "$sim_pid" 2> /dev/null; do sleep 0.05; done
    echo "Simulator stopped."
  fi
}
trap stop_simulator EXIT
: > "$demo/sim.log"
start_simulator 0 || exit 1
echo "$sim_pid" > "$demo/sim.pid"
cat "$demo/sim.log"

heading "4. The driver and its settings"
library=$demo/BonDriver_Velkaro.so
cp "$library_built" "$library"
cat > "$demo/BonDriver_Velkaro.yml" << EOF
# Beside the library, with its base name: the driver reads this when loaded.
baseURL: http://127.0.0.1:$port
version: v2
# Every mode of the simulator sends the same stream; on a real server 0 is
# usually a transcode, and "velkaro_host info" shows which index is not.
mpegTsStreamingMode: 0
# A broken stream is requested again: up to 10 attempts, half a second apart.
reconnect:
  maxAttempts: 10
  intervalMs: 500
EOF
echo "$library, settings $demo/BonDriver_Velkaro.yml:"
sed 's/^/  /' "$demo/BonDriver_Velkaro.yml"

# The driver writes diagnostic lines to standard error. Here they are shown
# after the tool's own output; a failing step would show them anyway.
run_quoting_driver() {
  printf '$ %s\n' "$*"
  local status=0
  "$@" 2> "$demo/driver.log" || status=$?
  if [ -s "$demo/driver.log" ]; then
    echo "The driver's own lines (standard error):"
    sed 's/^/  | /' "$demo/driver.log"
  fi
  return $status
}

run_keeping_driver_log() {
  printf '$ %s\n' "$*"
  local status=0
  "$@" 2> "$demo/driver.log" || status=$?
  if [ "$status" -ne 0 ]; then
    sed 's/^/  | /' "$demo/driver.log"
  else
    echo "($(wc -l < "$demo/driver.log") lines of the driver's own log in $demo/driver.log)"
  fi
  return $status
}

heading "5. Channels, as a host sees them"
run_quoting_driver "$host" list "$library"

heading "6. What the server reports"
run "$host" info "$demo/BonDriver_Velkaro.yml"

heading "7. Recording $seconds seconds of \"$channel_name\", with a server restart"
# Some seconds in, the simulator is stopped and started again on the same port a
# second later, as a server restart would; the driver reconnects meanwhile.
restart_at=$(((seconds * 4 + 5) / 10))
(
  sleep "$restart_at"
  old_pid=$(cat "$demo/sim.pid")
  kill -TERM "$old_pid"
  while kill -0 "$old_pid" 2> /dev/null; do sleep 0.05; done
  echo "--- demo: simulator stopped after ${restart_at} s of recording"
  sleep 1
  if start_simulator "$port"; then
    echo "$sim_pid" > "$demo/sim.pid"
    echo "--- demo: simulator started again on port $port"
  fi
) &
restarter=$!
# Standard error stays on the terminal here for the live status line.
status=0
run "$host" stream "$library" --name "$channel_name" --seconds "$seconds" -o "$demo/out.ts" \
  || status=$?
wait "$restarter" || true
restarter=
[ "$status" -eq 0 ] || exit "$status"

heading "8. Zapping: how soon each channel delivers"
run_keeping_driver_log "$host" zap "$library" --channel 0/0 --channel 0/3 --channel 1/0 --channel 2/1

heading "9. Done"
stop_simulator
echo "The recording is $demo/out.ts. Next steps to try:"
echo "  $host check $demo/out.ts"
echo "  $host --help"
