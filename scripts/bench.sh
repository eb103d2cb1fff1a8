#!/usr/bin/env bash
# Builds the driver and its benchmark in Release and prints the performance
# figures: throughput and CPU per GiB against a raw libcurl client, delivery
# latency to a host polling GetTsStream, abort latency, channel switch, the
# tune call, an outage of the server, memory, a host that pauses and creation.
# Arguments go to the benchmark (--quick for a smoke check, --full for the
# published table, --only SECTION for one section).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
source scripts/build-env.sh

dir=build-bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$dir" -j "${BENCH_JOBS:-6}" --target velkaro_bench BonDriver_Velkaro velkaro_sim

"$dir/tools/velkaro_bench/velkaro_bench" "$@"
