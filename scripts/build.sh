#!/usr/bin/env bash
# Builds the given targets, or everything, in build/: the one build folder of
# scripts/demo.sh and scripts/test.sh, always configured with the same
# settings, so that whichever of them runs second compiles only what the first
# did not.
# Usage: scripts/build.sh [target...]
#   Environment: CMAKE_BUILD_PARALLEL_LEVEL, the number of compile jobs
#   (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The plain build fails on any compiler warning.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPCR_WERROR=ON >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
