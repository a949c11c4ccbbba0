#!/usr/bin/env bash
# Builds one libFuzzer target with clang in build-fuzz/ and runs it for the
# given number of seconds, keeping its corpus in fuzz/corpus/TARGET (not
# tracked by git) and any crashing input in build-fuzz/findings/.
#   scripts/fuzz.sh compile_fuzzer 60
# Extra arguments go to libFuzzer (e.g. -jobs=4 -workers=4).
# A finding: copy the input into fuzz/regressions/TARGET/ (the test suite
# replays every file there), fix the cause, and add a case to
# tests/cases/regression.toml.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

# The core needs C++23 (std::expected): clang 19 or later with its libc++
# and libFuzzer. Installed from Debian's packages when missing, as
# scripts/deps.sh does for the rest; the newest clang present is taken
# unless CC/CXX say otherwise.
if [ -z "${CXX:-}" ]; then
  bash scripts/deps.sh clang-19 libclang-rt-19-dev libc++-19-dev libc++abi-19-dev cmake ninja-build
fi
if [ -z "${CXX:-}" ]; then
  for v in 21 20 19; do
    if command -v "clang++-$v" >/dev/null; then CC=clang-$v CXX=clang++-$v; break; fi
  done
fi
export CC=${CC:-clang} CXX=${CXX:-clang++}

build=build-fuzz
cmake --preset fuzz >/dev/null
cmake --build "$build" --target "$target"

corpus=fuzz/corpus/$target
findings=$build/findings
mkdir -p "$corpus" "$findings"
# Each target starts from its own kept inputs (the tests replay them too).
seeds=(fuzz/regressions/$target)
if [ "$target" = work_fuzzer ]; then
  # Seeds in the target's input form (pattern length, text KB, pattern,
  # text): every pattern of the shared cases with its text, and every
  # pattern of the benchmark suite on a line of English.
  seed_dir=$build/seeds/$target
  rm -rf "$seed_dir"
  mkdir -p "$seed_dir"
  python3 - "$seed_dir" ../shared/bench/suite.jsonl tests/cases/*.toml <<'EOF_SEEDS'
import json, pathlib, sys, tomllib
out = pathlib.Path(sys.argv[1])
pairs = []
for path in sys.argv[3:]:
    for case in tomllib.loads(pathlib.Path(path).read_text())["case"]:
        if "error" not in case and case.get("text"):
            pairs.append((case["pattern"], case["text"]))
suite = pathlib.Path(sys.argv[2])
if suite.exists():
    for line in suite.read_text().splitlines():
        row = json.loads(line)
        if row.get("pattern_quarn"):
            pairs.append((row["pattern_quarn"], "Sherlock Holmes said: the 2 dogs, 12-34 (x@y.com)\n"))
for i, (pattern, text) in enumerate(pairs):
    p = pattern.encode()
    if len(p) < 64:
        (out / f"seed-{i}").write_bytes(bytes([len(p), 16]) + p + text.encode())
EOF_SEEDS
  seeds+=("$seed_dir")
fi
dict=()
[ -f "fuzz/$target.dict" ] && dict+=("-dict=fuzz/$target.dict")

"$build/fuzz/$target" "$corpus" "${seeds[@]}" "${dict[@]}" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$findings/$target-" -print_final_stats=1 "$@"
