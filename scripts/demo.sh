#!/usr/bin/env bash
# The main job: builds the quarn command-line tool and runs it on the bundled
# sample text.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${QUARN_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target quarn_cli
"$build/cli/quarn" -n -r '[\g{name}]' '(name:Holmes|Watson)(>:\,)' cli/sample/sample.txt
