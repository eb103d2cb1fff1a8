#!/usr/bin/env bash
# Checks that every C++ source of the project is as clang-format (Debian 12's,
# with the repo's .clang-format) writes it, and names the files that are not;
# --fix rewrites them. CI runs the check.
#
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh clang-format
# The tracked sources only: build trees and unpacked dependencies are not ours.
mapfile -t files < <(git ls-files '*.cpp' '*.h')

if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi

# One clang-format per file, as many at once as there are cores.
mapfile -t drifting < <(
  printf '%s\0' "${files[@]}" |
    xargs -0 -P "$(nproc)" -I{} sh -c 'clang-format "$1" | cmp -s - "$1" || echo "$1"' _ {} |
    sort
)
if [ ${#drifting[@]} -gt 0 ]; then
  printf 'check-format: not as clang-format writes it: %s\n' "${drifting[@]}" >&2
  echo "check-format: scripts/check-format.sh --fix rewrites them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files as clang-format writes them"
