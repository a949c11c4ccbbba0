#!/usr/bin/env bash
# The sanitizer builds: every C++ and C test under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the tests that search from several threads
# at once under ThreadSanitizer. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${QUARN_JOBS:-$(nproc)}

cmake --preset asan >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Only the tests that search from several threads at once.
cmake --preset tsan >/dev/null
cmake --build build-tsan -j "$jobs" --target concurrency_test lazy_dfa_test quarn_c_test
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R 'Concurrency|ThreadsBuildingOneDfa|c-api'
