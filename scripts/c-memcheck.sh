#!/usr/bin/env bash
# Runs the C interface's test programs under valgrind's memcheck and fails on
# any finding: an invalid read or write, a use of uninitialised memory, a
# mismatched free, or a leak (definite, indirect or possible).
# Usage: scripts/c-memcheck.sh [BUILD_DIR]   (default: build, already built)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-${QUARN_BUILD_DIR:-build}}
for name in quarn_c_test quarn_c_search_test; do
  program=$build/tests/c/$name
  if [ ! -x "$program" ]; then
    echo "c-memcheck: $program not found; build $build first" >&2
    exit 2
  fi
  valgrind --quiet --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
    --error-exitcode=1 "$program"
done
echo "c-memcheck: clean"
