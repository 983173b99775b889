#!/usr/bin/env bash
# entry_test.sh TESTER: runs the archive tester example (examples/entry-test)
# from tests/fixtures on each archive of the table below, through the
# routines and (-m) through the modern layer, and compares what it prints,
# standard output and standard error together, and its exit status.
set -uo pipefail
tester="$1"
unset ENTRY_TEST_PASSWORD
failures=0

# check STATUS ARGS...: the expected output comes on standard input.
check() {
  local want="$1"
  shift
  local expected actual status=0
  expected="$(cat)"
  actual="$("$tester" "$@" 2>&1)" || status=$?
  if [ "$actual" != "$expected" ] || [ "$status" != "$want" ]; then
    echo "entry-test $*: exit status $status (wanted $want)"
    diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$actual")
    failures=$((failures + 1))
  fi
}

# Sound archives of each kind: the routines and the modern layer agree.
for mode in "" -m; do
  check 0 $mode made/zipped.zip <<'OUT'
notes.txt: ok, 591 bytes
tiny.dat: ok, 5 bytes
mixed.bin: ok, 200 bytes
a-rather-long-file-name.txt: ok, 48 bytes
OUT
  check 0 $mode made/arjed.arj <<'OUT'
notes.txt: ok, 591 bytes
tiny.dat: ok, 5 bytes
mixed.bin: ok, 200 bytes
a-rather-long-file-name.txt: ok, 48 bytes
OUT
  check 0 $mode made/default.lzh <<'OUT'
notes.txt: ok, 591 bytes
tiny.dat: ok, 5 bytes
a-rather-long-file-name.txt: ok, 48 bytes
OUT
  check 0 $mode made/arced.arc <<'OUT'
mixed.bin: ok, 200 bytes
notes.txt: ok, 591 bytes
tiny.dat: ok, 5 bytes
OUT
done

# Folders have no data; names are bytes (UTF-8 here).
check 0 made/tree.zip <<'OUT'
src/: ok, 0 bytes
src/net/: ok, 0 bytes
src/net/socket.c: ok, 1140 bytes
src/main.c: ok, 500 bytes
docs/: ok, 0 bytes
docs/café.txt: ok, 6 bytes
docs/notes.txt: ok, 7 bytes
naïve €.txt: ok, 7 bytes
OUT

# Stored CRCs that do not match the data.
check 1 handbuilt/sample.zoo <<'OUT'
A.TXT: CRC mismatch (error 124)
B.TXT: CRC mismatch (error 124)
LONGNAME.DOC: CRC mismatch (error 124)
OUT
check 1 -m handbuilt/sample.zoo <<'OUT'
A.TXT: CRC mismatch (failed)
B.TXT: CRC mismatch (failed)
LONGNAME.DOC: CRC mismatch (failed)
OUT

# Encrypted entries without a password.
check 1 made/zipcrypto.zip <<'OUT'
secret.txt: encrypted: needs a password (error 121)
target.txt: encrypted: needs a password (error 121)
OUT
check 1 -m made/zipcrypto.zip <<'OUT'
secret.txt: encrypted: needs a password (encrypted)
target.txt: encrypted: needs a password (encrypted)
OUT

# An archive cut short in its second entry's data: the first is sound, the
# second fails (the routines' one error value for it, the modern layer's
# finer reason), and the walk ends at damage.
check 1 handbuilt/truncated.zip <<'OUT'
A.TXT: ok, 6 bytes
B.TXT: damaged data (error 123)
entry-test: handbuilt/truncated.zip: damaged (error 9999)
OUT
check 1 -m handbuilt/truncated.zip <<'OUT'
A.TXT: ok, 6 bytes
B.TXT: data ends early (failed)
entry-test: handbuilt/truncated.zip: damaged archive
OUT

# No such file; a wrong command line.
check 1 made/no-such.zip <<'OUT'
entry-test: made/no-such.zip: cannot be read (error 2)
OUT
check 2 <<'OUT'
usage: entry-test [-m] ARCHIVE
OUT

[ "$failures" = 0 ]
