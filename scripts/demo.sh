#!/usr/bin/env bash
# Builds everything and lists the sample archive with tarnwick.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"
cd examples
../build/programs/tarnwick/tarnwick sample
echo
