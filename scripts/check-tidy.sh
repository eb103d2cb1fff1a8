#!/usr/bin/env bash
# Runs clang-tidy (Debian 12's, version 14, with the repo's .clang-tidy) over
# the product's and the tools' sources, against the compile commands of a tree
# of their own; any finding fails. CI runs it. The Windows-only sources are
# left out: their headers are mingw's, which this tree does not see.
#
# Usage: scripts/check-tidy.sh
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/install-deps.sh clang-tidy
source scripts/build-env.sh
build=build-tidy
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null

mapfile -t files < <(git ls-files 'src/*.cpp' 'tools/*.cpp' |
                       grep -v -e '_windows\.cpp$' -e 'msvc_abi_table\.cpp$')
log=$build/tidy.log
if ! printf '%s\0' "${files[@]}" |
    xargs -0 -P "$velkaro_jobs" -n 4 clang-tidy -p "$build" --quiet > "$log" 2>&1; then
  grep -E 'error:|warning:' "$log" >&2 || cat "$log" >&2
  echo "check-tidy: findings above (full output in $log)" >&2
  exit 1
fi
echo "check-tidy: ${#files[@]} files pass clang-tidy"
