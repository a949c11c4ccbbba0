#!/usr/bin/env bash
# Runs the Python tests against the package installed the way a user
# installs it: `pip install .` into the virtual environment .venv at the
# repository's root (created on first use, kept between runs), with build
# isolation, so the build backend comes from the package index. Then pytest,
# and mypy's stubtest to hold the type stub to the built module.
#
# Where python3.13 is available (on PATH or as a pyenv version), the sdist
# and a manylinux wheel for it are built by scripts/build-wheels.sh, and the
# wheel is installed into a fresh environment and imported for a smoke test.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${QUARN_PYTHON:-python3}
venv=.venv
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv "$venv"
fi
pip=("$venv/bin/python" -m pip --disable-pip-version-check)
# dask and distributed for the scale-out test (a local cluster on loopback).
"${pip[@]}" install --quiet pytest mypy dask distributed
"${pip[@]}" install --quiet --force-reinstall --no-deps .

# The allocation hook that python/tests/test_faults.py preloads, from the
# CMake build (built here when scripts/test.sh has not built it already).
build=${QUARN_BUILD_DIR:-build}
if [ ! -f "$build/tests/libquarn_failing_new.so" ]; then
  cmake --preset default -B "$build" >/dev/null
  cmake --build "$build" --target quarn_failing_new
fi
export QUARN_FAILING_NEW="$(realpath "$build/tests/libquarn_failing_new.so")"

# From outside the source tree, so that `import quarn` finds the installed
# package and nothing else.
run_dir=$(mktemp -d)
trap 'rm -rf "$run_dir"' EXIT
(cd "$run_dir" && "$OLDPWD/$venv/bin/python" -m pytest -q -p no:cacheprovider "$OLDPWD/python/tests")
(cd "$run_dir" && "$OLDPWD/$venv/bin/python" -m mypy.stubtest quarn quarn_re)
(cd "$run_dir" && "$OLDPWD/$venv/bin/python" -m mypy --strict --no-incremental "$OLDPWD/python/tests/typing_usage.py")

# Another interpreter, the way the package is published: the sdist, and a
# wheel from `pip wheel .` repaired into a manylinux wheel, installed into a
# fresh environment and import-tested (scripts/build-wheels.sh builds the
# same for every supported version).
has_python313() {
  local candidate
  for candidate in python3.13 "$(pyenv root 2>/dev/null || echo /nonexistent)"/versions/3.13*/bin/python3.13; do
    "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null && return 0
  done
  return 1
}
if has_python313; then
  QUARN_DIST="$run_dir/dist" bash scripts/build-wheels.sh 3.13
else
  echo "python-tests: python3.13 not found, skipping its wheel"
fi
