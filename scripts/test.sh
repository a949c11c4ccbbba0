#!/usr/bin/env bash
# Builds everything and runs every test suite: the C++ unit and case tests,
# the conformance cases, the C-face tests, the command-line tool's tests
# (all through ctest), then the Python tests in a fresh virtual environment
# with the package installed as a user installs it. Exits non-zero on any
# failure. QUARN_JOBS sets the number of parallel jobs (default: every
# core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

build=${QUARN_BUILD_DIR:-build}
jobs=${QUARN_JOBS:-$(nproc)}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
# The engine testers (engine matrix, exhaustive, differential) print how many
# checks they made and how many mismatched: shown here from ctest's log, and
# their absence is a failure (they did not run).
grep -h -E '\((case|pattern, text), engine\) checks' "$build/Testing/Temporary/LastTest.log" ||
  { echo "test.sh: the engine testers printed no counts; did they run?" >&2; exit 1; }

bash scripts/python-tests.sh
