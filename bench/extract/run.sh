#!/usr/bin/env bash
# Times pcls -x (extracting archives) against the peers and compares the trees.
# Usage: bench/extract/run.sh [--pcls PCLS] [--cache DIR] [--archives-from DIR] [--only SUBSTRINGS]
#                             [--runs N] [--cold] [--round-trips-only]
# See README.md in this folder.
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/extract_bench.py" "$@"
