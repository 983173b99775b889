#!/usr/bin/env bash
# compare.sh LISTER EXPECTED [--status N] ARGS...: runs LISTER ARGS... and
# compares its standard output with the file EXPECTED byte for byte; its exit
# status must be N (0 when not given).
set -euo pipefail
lister="$1" expected="$2"
shift 2
want=0
if [ "${1:-}" = "--status" ]; then
  want="$2"
  shift 2
fi
actual="$(mktemp)"
trap 'rm -f "$actual"' EXIT
status=0
"$lister" "$@" > "$actual" || status=$?
diff -u "$expected" "$actual"
if [ "$status" != "$want" ]; then
  echo "exit status $status, not $want" >&2
  exit 1
fi
