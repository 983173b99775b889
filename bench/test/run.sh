#!/usr/bin/env bash
# Times pcls -t (testing archives' data) against the peers' tests.
# Usage: bench/test/run.sh [--pcls PCLS] [--cache DIR] [--only SUBSTRINGS] [--runs N] [--quick]
# See README.md in this folder.
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/test_bench.py" "$@"
