#!/usr/bin/env bash
# Builds the driver and the soak program and runs the soak: several driver
# objects streaming from the simulator at its unlimited rate, channel changes
# and closes from a second thread while a reader polls, every byte verified,
# descriptors and threads back to their start counts after Release.
#
#   scripts/soak.sh [--seconds N] [--sanitize thread|address] [--build DIR] [velkaro_soak options]
#
# --faults turns reconnection on in the drivers' settings and has the simulator
# break their connections at random (resets that tear a packet, clean ends,
# stalls, busy answers) and restart now and then on the same port; each
# selection's stream is then checked as connections joined at packet
# boundaries, and the driver's own log lines about the breaks are counted.
#
# --build reuses a build directory of the same variant (CI passes the one
# scripts/test.sh made, so only the soak program is left to build).
#
# --outage-seconds N (with --faults) keeps the simulator down N seconds at its
# first restart, an outage of minutes in small; --fallback adds a second,
# unbroken simulator as the drivers' fallback server.
#
# CI runs 60 s under each sanitizer, then under ThreadSanitizer 20 s with
# --faults and an 8 s outage and 15 s with --faults and a fallback. VELKARO_JOBS caps the build's parallel jobs (default: all
# cores the process may use). The long run of the README:
#   scripts/soak.sh --seconds 600
# Other options (--drivers K, --switch-ms M, --seed S) go to the program; a
# failing run prints its seed, and --seed repeats its choices.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
seconds=60
build=""
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) pass+=("$1"); shift ;;
  esac
done
case "$sanitize" in
  ""|thread|address) ;;
  *) echo "soak.sh: --sanitize takes thread or address" >&2; exit 2 ;;
esac

./scripts/install-deps.sh
source scripts/build-env.sh
[ -n "$build" ] || build=build-soak${sanitize:+-$sanitize}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKARO_SANITIZE="$sanitize" > /dev/null
cmake --build "$build" -j "$velkaro_jobs" --target velkaro_soak BonDriver_Velkaro

# The driver writes a line for every channel change; they go to a file, and
# only a failing run shows its end (sanitizer reports included).
log=$build/soak-stderr.log
rc=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "$build/tools/velkaro_soak/velkaro_soak" --seconds "$seconds" "${pass[@]}" 2> "$log" || rc=$?
if [ "$rc" != 0 ]; then
  echo "--- last lines of $log ---" >&2
  tail -n 80 "$log" >&2
  exit "$rc"
fi
faults=false
for arg in "${pass[@]}"; do [ "$arg" = --faults ] && faults=true; done
if $faults; then
  count() { grep -c -- "$1" "$log" || true; }
  # No gap at all is a valid run: the pipeline must not end the script then.
  longest=$({ grep -o 'resumed after [0-9.]* s' "$log" || true; } |
    awk '$3 > m { m = $3 } END { print m + 0 }')
  echo "driver log: $(count 'stream interrupted') breaks, $(count 'resumed after') resumed" \
    "(the longest after $longest s), $(count 'no data for') stall time-outs," \
    "$(count 'gave up') given up"
fi
