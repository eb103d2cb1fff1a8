#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined sanitizers)
# and runs each for a bounded time from the seed corpus in fuzz/corpus/.
#
#   scripts/fuzz.sh                      every target, 60 s each (CI)
#   FUZZ_SECONDS=600 scripts/fuzz.sh     longer
#   scripts/fuzz.sh json_decode          one target
#   FUZZ_SEED=1 scripts/fuzz.sh          the same inputs on every run (CI), so
#                                        a red CI run is always reproducible
#
# A longer local run, on all cores, keeping what it learns outside the repo:
#   FUZZ_SECONDS=3600 FUZZ_JOBS=$(nproc) FUZZ_WORK=$HOME/velkaro-fuzz scripts/fuzz.sh
#
# New inputs go to a work corpus under the build directory (or FUZZ_WORK), so
# the seeds in the repo stay small. A crash leaves its input in
# build-fuzz/findings/<target>/; store it as fuzz/regressions/<target>/<name>,
# where fuzz_regression_test of the main build replays it, and fix the cause.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
build=${FUZZ_BUILD:-build-fuzz}
work=${FUZZ_WORK:-$build/work}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(config_reader json_decode block_buffer)

./scripts/install-deps.sh
./scripts/install-deps.sh clang
source scripts/build-env.sh

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELKARO_WERROR=ON > /dev/null
cmake --build "$build" -j "$velkaro_jobs"

# The settings target writes one file per input: a large one is still a
# realistic settings file, the reader refuses past 1 MiB.
declare -A max_len=([config_reader]=65536 [json_decode]=65536 [block_buffer]=4096)

parallel=()
[ "$jobs" -le 1 ] || parallel=(-jobs="$jobs" -workers="$jobs")
seed=()
[ -z "${FUZZ_SEED:-}" ] || seed=(-seed="$FUZZ_SEED")

status=0
for target in "${targets[@]}"; do
  corpus=$work/$target
  findings=$build/findings/$target
  log=$build/fuzz-$target.log
  mkdir -p "$corpus" "$findings"
  echo "=== fuzz $target: ${seconds}s ==="
  # -close_fd_mask=2: the driver's own log lines would drown libFuzzer's
  # report; sanitizer reports still come through.
  rc=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz_$target" "$corpus" "fuzz/corpus/$target" \
      -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 \
      -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 "${parallel[@]}" "${seed[@]}" \
      -artifact_prefix="$findings/" > "$log" 2>&1 || rc=$?
  if [ "$rc" != 0 ] || compgen -G "$findings/*" > /dev/null; then
    tail -n 60 "$log"
    echo "fuzz $target: FAILED (exit $rc), inputs in $findings, log $log" >&2
    status=1
  else
    grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$log" || true
  fi
done
exit $status
