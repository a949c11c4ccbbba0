#!/usr/bin/env bash
# Runs every benchmark and writes one Markdown report:
#   bash bench/run.sh            full run, writes bench/RESULTS.md (about 10 minutes)
#   bash bench/run.sh --quick    each benchmark once on a 16 KB slice, short caps;
#                                writes <build>/bench-quick.md; a smoke test (no
#                                network, no timing asserted, well under 2 minutes)
# Other options: --cap SECONDS (per engine and benchmark), --only NAME,NAME
# (suite rows), --out FILE, --committed (build the committed sources of HEAD,
# exported with git archive, instead of the working tree, so that the report
# names exactly what it measured). Environment: QUARN_BENCH_BUILD_DIR
# (default build-bench), QUARN_BENCH_PYTHON (the interpreter for the Python
# face).
#
# quarn-bench also runs this project's own rows, bench/extra.jsonl (lookaround,
# backreferences, and the quadratic row at 2x, 4x and 8x its haystack), after
# the shared suite's; the Python and command-line benchmarks run the suite's.
#
# Builds quarn-bench, libquarn.so, the Python module and the quarn tool in a
# Release build of their own, then runs the core and C face against RE2,
# PCRE2, std::regex, Rust's regex and Hyperscan (quarn-bench; a full run
# installs the last two and builds bench/rust offline; a quick run skips
# Rust, and Hyperscan unless installed), the Python module against re,
# regex and google-re2 (python_bench.py), and the quarn tool against grep and ripgrep
# (cli_bench.py). Exits 1 when any part found a wrong count or quarn failed
# on a suite pattern. A hand-written analysis between the analysis markers of
# an existing report is kept when the report is written again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
committed=0
cap=""
only=""
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --cap) cap="$2"; shift ;;
    --only) only="$2"; shift ;;
    --out) out="$2"; shift ;;
    --committed) committed=1 ;;
    -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

build=$(realpath -m "${QUARN_BENCH_BUILD_DIR:-build-bench}")
suite="$root/../shared/bench/suite.jsonl"
[ -f "$suite" ] || { echo "run.sh: the suite is missing: $suite" >&2; exit 2; }
if [ -z "$out" ]; then
  if [ $quick -eq 1 ]; then out="$build/bench-quick.md"; else out="bench/RESULTS.md"; fi
fi

bash scripts/deps.sh
# The peers only the full run measures: Rust's regex crate (Debian puts its
# sources in a crate registry on disk, /usr/share/cargo/registry, that the
# runner in bench/rust builds against offline) and Hyperscan. A quick run
# installs nothing more; a peer that is missing is skipped.
if [ $quick -eq 0 ]; then
  bash scripts/deps.sh librust-regex-dev libhyperscan-dev ||
    echo "run.sh: could not install Rust's regex or Hyperscan; what is missing is skipped" >&2
  command -v cargo >/dev/null || bash scripts/deps.sh cargo rustc ||
    echo "run.sh: could not install cargo; the Rust regex peer is skipped" >&2
fi

source_dir=.
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ $committed -eq 1 ]; then
  source_dir="$build/head-source"
  rm -rf "$source_dir"
  mkdir -p "$source_dir"
  git archive HEAD | tar -x -C "$source_dir"
  build="$build/head-build"
  commit="$commit (the committed sources only, exported with git archive)"
elif [ -n "$(git status --porcelain -- src include cli python 2>/dev/null)" ]; then
  commit="$commit (with uncommitted changes in the sources)"
fi

# Release, the tools only; the Python module when its development files are there.
configure() {
  (cd "$source_dir" && cmake --preset bench -B "$build" "$@") >"$build/configure.log" 2>&1
}
mkdir -p "$build"
if ! configure -DQUARN_BUILD_PYTHON=ON; then
  echo "run.sh: building without the Python module (see $build/configure.log)" >&2
  configure -DQUARN_BUILD_PYTHON=OFF
fi
targets=(quarn_bench quarn quarn_cli)
for python_target in quarn_python quarn_re_python; do
  grep -q "^$python_target:" <(cmake --build "$build" --target help 2>/dev/null | sed 's/ .*//') && targets+=("$python_target")
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# The Rust regex runner, built offline (bench/rust/.cargo/config.toml names
# the registry on disk); a quick run skips that peer.
rust_runner=""
if [ $quick -eq 0 ] && command -v cargo >/dev/null; then
  if (cd "$source_dir/bench/rust" && CARGO_TARGET_DIR="$build/rust-peer" cargo build --release --offline -q) \
       >"$build/rust-peer.log" 2>&1; then
    rust_runner="$build/rust-peer/release/quarn-bench-rust"
  else
    echo "run.sh: the Rust regex runner did not build (see $build/rust-peer.log); that peer is skipped" >&2
  fi
fi

# The Python face's interpreter: a full run sets up bench/.venv with the
# peers from PyPI (never the tests' .venv, which lacks them); a quick run
# uses what is there and never the network.
python=${QUARN_BENCH_PYTHON:-}
if [ -z "$python" ]; then
  if [ -x bench/.venv/bin/python ]; then python=bench/.venv/bin/python
  elif [ $quick -eq 0 ] && python3 -m venv bench/.venv; then python=bench/.venv/bin/python
  elif [ -x .venv/bin/python ]; then python=.venv/bin/python
  else python=python3
  fi
fi
if [ $quick -eq 0 ] && [ "$python" = bench/.venv/bin/python ]; then
  "$python" -c 'import regex, re2' 2>/dev/null ||
    "$python" -m pip install -q regex google-re2 ||
    echo "run.sh: could not install the Python peers; they are skipped" >&2
fi

args=()
shown_args=()
[ $quick -eq 1 ] && args+=(--quick)
[ $committed -eq 1 ] && shown_args=(--committed)
[ -n "$cap" ] && args+=(--cap "$cap")
[ -n "$only" ] && args+=(--only "$only")

status=0
parts="$build/bench-parts"
mkdir -p "$parts"
echo "== quarn-bench (core, C face, C++ and Rust peers)" >&2
"$build/bench/quarn-bench" "${args[@]}" --suite "$suite" --extra bench/extra.jsonl --cface "$build/src/ffi/libquarn.so" \
  --rust "$rust_runner" --out "$parts/core.md" || status=$?
echo "== python_bench.py (Python face)" >&2
PYTHONDONTWRITEBYTECODE=1 "$python" bench/python_bench.py "${args[@]}" --suite "$suite" \
  --quarn-path "$build/python" --out "$parts/python.md" || { s=$?; [ $s -gt $status ] && status=$s; }
echo "== cli_bench.py (command-line tool)" >&2
PYTHONDONTWRITEBYTECODE=1 "$python" bench/cli_bench.py "${args[@]}" --suite "$suite" \
  --quarn "$build/cli/quarn" --out "$parts/cli.md" || { s=$?; [ $s -gt $status ] && status=$s; }

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
os=$(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME" || uname -s)
memory=$(awk '/MemTotal/ {printf "%.0f GB", $2 / 1048576}' /proc/meminfo)
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
analysis=""
if [ -f "$out" ]; then
  analysis=$(sed -n '/^<!-- analysis -->$/,/^<!-- \/analysis -->$/p' "$out")
fi
{
  echo "# quarn benchmark results"
  echo
  if [ $quick -eq 1 ]; then echo "Quick mode: one run per benchmark on a 16 KB slice; the numbers are not measurements."; echo; fi
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- Commit: $commit"
  echo "- Machine: $cpu, $(nproc) cores, $memory, $os, $(uname -r)"
  echo "- Build: Release, $(c++ --version | head -1)"
  rust_peer="not measured"
  [ -n "$rust_runner" ] && rust_peer="$(package_version librust-regex-dev) ($(rustc --version 2>/dev/null | cut -d' ' -f1-2))"
  echo "- Peers: RE2 $(package_version libre2-dev), PCRE2 $(package_version libpcre2-dev), libstdc++ std::regex," \
       "Rust regex $rust_peer, Hyperscan $(package_version libhyperscan-dev);" \
       "$("$python" --version 2>&1) with re, regex, google-re2 where importable; GNU grep, ripgrep"
  shown_args+=("${args[@]}")
  echo "- Command: bash bench/run.sh${shown_args[*]:+ ${shown_args[*]}}"
  echo
  echo "Summary:"
  echo
  grep -h -E '^(quarn / best (peer|Python peer)|quarn_find_all \(C\) time / core find_all time), geometric mean' "$parts"/core.md "$parts"/python.md 2>/dev/null | sed 's/^/- /' || true
  grep -h -E "^quarn's compile time|^quarn tool / best" "$parts"/core.md "$parts"/cli.md 2>/dev/null | sed 's/^/- /' || true
  echo
  if [ -n "$analysis" ]; then echo "$analysis"; echo; fi
  cat "$parts"/core.md "$parts"/python.md "$parts"/cli.md 2>/dev/null
} >"$out"
echo "run.sh: wrote $out" >&2
exit $status
