#!/usr/bin/env bash
# compare.sh LISTER EXPECTED ARGS...: runs LISTER ARGS... and compares its
# standard output with the file EXPECTED byte for byte.
set -euo pipefail
lister="$1" expected="$2"
shift 2
actual="$(mktemp)"
trap 'rm -f "$actual"' EXIT
"$lister" "$@" > "$actual"
diff -u "$expected" "$actual"
