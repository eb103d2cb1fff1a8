#!/usr/bin/env bash
# Installs what is missing, builds the plain, address/undefined-sanitizer and
# thread-sanitizer variants, and runs every test in each, then the ARM Linux
# and Windows cross builds' tests under their emulators; warnings fail the
# build.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
source scripts/build-env.sh

variants=("plain:" "asan:address" "tsan:thread")
if [ -n "${VELKARO_VARIANTS:-}" ]; then
  read -r -a variants <<< "$VELKARO_VARIANTS"
fi

for variant in "${variants[@]}"; do
  name=${variant%%:*}
  sanitize=${variant#*:}
  dir=build-test-$name
  echo "=== $name build ==="
  configure_test_tree "$name" "$sanitize"
  # The plain tree builds everything, so the benchmark and the soak keep
  # compiling; a sanitizer tree only the tests (scripts/soak.sh adds its soak).
  targets=(all)
  [ -z "$sanitize" ] || targets=(velkaro_tests)
  cmake --build "$dir" -j "$velkaro_jobs" --target "${targets[@]}"
  echo "=== $name tests ==="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir "$dir" --output-on-failure -j "$velkaro_jobs" --timeout 600
done

# ARM Linux: cross-built here and tested under qemu-user on loopback, every
# test for arm64 and the end-to-end tests for armhf (scripts/test-arm.sh alone
# runs every test of both). VELKARO_SKIP_ARM=1 leaves it out.
if [ "${VELKARO_SKIP_ARM:-0}" != "1" ]; then
  echo "=== ARM Linux build and tests (qemu) ==="
  VELKARO_ARM_ARCHES="${VELKARO_ARM_ARCHES:-arm64 armhf:e2e}" ./scripts/test-arm.sh
fi

# The Windows DLL: cross-built here and tested under wine against the
# simulator. VELKARO_SKIP_WINDOWS=1 leaves it out of a quick local run.
if [ "${VELKARO_SKIP_WINDOWS:-0}" != "1" ]; then
  echo "=== windows build and tests (wine) ==="
  ./scripts/test-windows.sh
fi
