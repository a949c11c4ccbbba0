#!/usr/bin/env bash
# The sanitizer builds: every C++ and C test under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the Python tests over the extension
# modules built so, and the tests that search from several threads at once
# under ThreadSanitizer. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${QUARN_JOBS:-$(nproc)}

# With the Python modules when the interpreter's development files are there.
if ! cmake --preset asan -DQUARN_BUILD_PYTHON=ON >/dev/null; then
  echo "sanitize: configuring without the Python modules" >&2
  cmake --preset asan -DQUARN_BUILD_PYTHON=OFF >/dev/null
fi
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The Python modules of that build in the interpreter they were built for,
# which is not instrumented: the sanitizers' runtimes are preloaded, and
# frames are kept after return so that a search polling a call's dead
# Interrupt is caught. Every Python test from outside the source tree but
# two that cannot run so: test_faults preloads an allocator of its own, and
# the address-space limit of test_memory_exhaustion is smaller than the
# sanitizer's shadow memory. Leaks are the interpreter's to report, not ours.
python=$(sed -n 's/^_\?Python_EXECUTABLE:[A-Z]*=//p' build-asan/CMakeCache.txt | head -1)
if grep -q '^QUARN_BUILD_PYTHON:BOOL=ON$' build-asan/CMakeCache.txt && [ -n "$python" ] &&
   "$python" -c 'import pytest' 2>/dev/null; then
  runtimes="$(${CXX:-c++} -print-file-name=libasan.so):$(${CXX:-c++} -print-file-name=libubsan.so)"
  run_dir=$(mktemp -d)
  trap 'rm -rf "$run_dir"' EXIT
  (cd "$run_dir" && LD_PRELOAD="$runtimes" PYTHONPATH="$OLDPWD/build-asan/python" \
     ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$python" -m pytest -q -p no:cacheprovider "$OLDPWD/python/tests" \
       --ignore "$OLDPWD/python/tests/test_faults.py" -k "not test_memory_exhaustion_raises_memory_error")
else
  echo "sanitize: no Python modules, or no pytest for their interpreter: skipping the Python tests" >&2
fi

# Only the tests that search from several threads at once.
cmake --preset tsan >/dev/null
cmake --build build-tsan -j "$jobs" --target concurrency_test lazy_dfa_test quarn_c_test
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R 'Concurrency|ThreadsBuildingOneDfa|c-api'
