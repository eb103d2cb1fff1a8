#!/usr/bin/env bash
# Cross-builds the driver, the host tool, the simulator and the test programs
# for ARM Linux (arm64, armhf) and runs the tests with CTest under qemu-user,
# on loopback like the native ones: each test program runs emulated with the
# simulator it starts, and the programs it spawns go through qemu as well
# (cmake/emulated_program.cmake). Build dirs: build-arm-deps (the sysroots of
# scripts/build-arm-sysroot.sh), build-arm64 and build-armhf. Exits non-zero
# when an architecture fails.
#
# VELKARO_ARM_ARCHES names what runs (default "arm64 armhf"): ARCH builds and
# runs every test; ARCH:e2e builds the driver, the host tool and the
# end-to-end tests (the built library loaded as a host loads it, against the
# simulator) and runs those alone. Any arguments go to each ctest run
# (e.g. -R Lifecycle).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/build-env.sh
read -r -a runs <<< "${VELKARO_ARM_ARCHES:-arm64 armhf}"

toolchain_of() {
  case "$1" in
    arm64) echo "$root/cmake/aarch64-linux-gnu.cmake" ;;
    armhf) echo "$root/cmake/arm-linux-gnueabihf.cmake" ;;
    *) return 1 ;;
  esac
}

failed=()
for run in "${runs[@]}"; do
  arch="${run%%:*}"
  scope="${run#"$arch"}"
  toolchain="$(toolchain_of "$arch")" || {
    echo "test-arm: unknown architecture in $run (arm64 or armhf, with :e2e or without)" >&2
    exit 2
  }
  targets=(velkaro_tests)
  ctest_scope=()
  case "$scope" in
    "") ;;
    :e2e)
      targets=(BonDriver_Velkaro velkaro_host e2e_test)
      ctest_scope=(-L '^e2e_test$')
      ;;
    *)
      echo "test-arm: unknown scope in $run (ARCH or ARCH:e2e)" >&2
      exit 2
      ;;
  esac
  start=$SECONDS
  bash scripts/build-arm-sysroot.sh "$arch"
  echo "test-arm: building ${targets[*]} for $arch"
  cmake -S . -B "build-$arch" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_WERROR=ON > /dev/null
  cmake --build "build-$arch" -j "$velkaro_jobs" --target "${targets[@]}"
  built=$SECONDS
  echo "test-arm: testing $run under qemu"
  ctest --test-dir "build-$arch" -j "$velkaro_jobs" --timeout 600 --no-tests=error \
    --output-on-failure "${ctest_scope[@]}" "$@" || failed+=("$run")
  echo "test-arm: $run built in $((built - start)) s, tested in $((SECONDS - built)) s"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "test-arm: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test-arm: all passed"
