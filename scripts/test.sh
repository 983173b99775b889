#!/usr/bin/env bash
# Builds everything and runs the whole test suite. The plain build is the one
# of scripts/build.sh (build/, the same settings as scripts/demo.sh), so after
# the demo only what it did not build is compiled.
# Usage: scripts/test.sh [--sanitize]   (--sanitize: AddressSanitizer + UBSan build)
#   Environment: CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, the
#   number of compile jobs and of tests run at once (default: the number of
#   processors).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  scripts/deps.sh
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DPCR_SANITIZE=ON -DPCR_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
else
  dir=build
  scripts/build.sh
fi
cd "$dir"
# No tests at all (GoogleTest missing) is a failure here, not a pass.
ctest --output-on-failure --no-tests=error -j"${CTEST_PARALLEL_LEVEL:-$jobs}"
