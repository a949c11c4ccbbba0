#!/usr/bin/env bash
# Runs the Python tests against the package installed the way a user
# installs it: `pip install .` into the virtual environment .venv at the
# repository's root (created on first use, kept between runs), with build
# isolation, so the build backend comes from the package index. Then pytest,
# and mypy's stubtest to hold the type stub to the built module.
#
# Where python3.13 is available (on PATH or as a pyenv version), the module
# is also built for it, this time without build isolation (the backend is
# installed into that environment first), and imported for a smoke test.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${QUARN_PYTHON:-python3}
venv=.venv
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv "$venv"
fi
pip=("$venv/bin/python" -m pip --disable-pip-version-check)
"${pip[@]}" install --quiet pytest mypy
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
(cd "$run_dir" && "$OLDPWD/$venv/bin/python" -m mypy.stubtest quarn)
(cd "$run_dir" && "$OLDPWD/$venv/bin/python" -m mypy --strict --no-incremental "$OLDPWD/python/tests/typing_usage.py")

# Another interpreter: a build from scratch and an import smoke test.
find_python313() {
  local candidate
  for candidate in python3.13 "$(pyenv root 2>/dev/null || echo /nonexistent)"/versions/3.13*/bin/python3.13; do
    if "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
      command -v "$candidate" || echo "$candidate"
      return 0
    fi
  done
  return 1
}
if python313=$(find_python313); then
  echo "python-tests: building for $("$python313" --version)"
  "$python313" -m venv "$run_dir/venv313"
  pip313=("$run_dir/venv313/bin/python" -m pip --disable-pip-version-check)
  "${pip313[@]}" install --quiet scikit-build-core
  "${pip313[@]}" install --quiet --no-build-isolation .
  (cd "$run_dir" && "$run_dir/venv313/bin/python" - <<'EOF'
import quarn
assert quarn.__all__ == ["Regex", "Match", "compile", "search", "match_", "findall", "sub"]
m = quarn.search(r"(\d+)-(\d+)", "tel 12-34")
assert m is not None and (m.start, m.end, m.groups) == (4, 9, ["12", "34"])
assert [x.text for x in quarn.compile("é+").findall("aéé b é")] == ["éé", "é"]
assert quarn.sub("(a)", r"<\1>", "banana", 2) == "b<a>n<a>na"
print("python-tests: python3.13 import smoke test passed")
EOF
  )
else
  echo "python-tests: python3.13 not found, skipping its build"
fi
