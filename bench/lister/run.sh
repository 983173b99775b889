#!/usr/bin/env bash
# Times tarnwick's listing against the usual archive listers.
# Usage: bench/lister/run.sh [TARNWICK] [--cache DIR] [--only KEYS] [--runs N]
# See README.md in this folder.
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/lister_bench.py" "$@"
