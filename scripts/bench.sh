#!/usr/bin/env bash
# Builds the driver and its benchmark in Release and prints the performance
# figures: throughput and CPU per GiB against a raw libcurl client, delivery
# latency to a host polling GetTsStream, abort latency, channel switch, memory
# and creation. Arguments go to the benchmark (--quick for a smoke check,
# --full for the published table, --only SECTION for one section).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

dir=build-bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$dir" -j "${BENCH_JOBS:-6}" --target velkaro_bench BonDriver_Velkaro velkaro_sim

# The second server of the comparison is optional; the benchmark has no use
# for it yet beyond saying so.
if command -v nginx > /dev/null 2>&1; then
  echo "nginx: installed, but the benchmark measures against the simulator only"
else
  echo "nginx: skipped (not installed)"
fi

"$dir/tools/velkaro_bench/velkaro_bench" "$@"
