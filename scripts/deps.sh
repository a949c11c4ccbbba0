#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages, when it is
# missing; with package names as arguments, those instead. Safe to run again:
# it asks apt only for absent packages.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config git
          libgtest-dev libgmock-dev libtomlplusplus-dev nlohmann-json3-dev unicode-data
          valgrind libre2-dev libpcre2-dev libbenchmark-dev ripgrep
          python3-venv)
[ $# -eq 0 ] || packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
