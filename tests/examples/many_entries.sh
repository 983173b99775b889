#!/usr/bin/env bash
# many_entries.sh LISTER: zips 3,000 small files and checks that the lister
# prints a row for every one of them, in order: far more than one DOS write
# (65,535 bytes) of output.
set -euo pipefail
lister="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir files
for i in $(seq -w 1 3000); do
  printf 'file number %s\n' "$i" > "files/entry-$i.txt"
done
(cd files && ls | zip -q -X -@ ../many.zip)
"$lister" many.zip > listing.txt
bytes="$(wc -c < listing.txt)"
[ "$bytes" -gt 65535 ] || { echo "listing of $bytes bytes is too short to test anything"; exit 1; }
(cd files && ls) > want.txt
tail -n +2 listing.txt | awk '{print $1}' > got.txt
diff -u want.txt got.txt
tail -n 1 listing.txt | grep -q '^entry-3000\.txt  *17  *17  .*  Stored  ' || { echo "last row: $(tail -n 1 listing.txt)"; exit 1; }
echo "3000 rows, $bytes bytes"
