#!/usr/bin/env python3
"""tarnwick on archives of 5 GiB and more, made as sparse files by
make_large.py, against what the other listers list of the same files: names
cut to 12 bytes, each in a field of 16 columns.

    large_archives_test.py TARNWICK KIND    KIND: zip, arc, arj, lzh or zoo

Exits 77 (skipped) where the file system cannot hold sparse files."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_large  # noqa: E402

SKIP = 77


def fields(names):
    out = b""
    for n in names:
        n = n[:12]
        out += n + b" " * (16 - len(n))
    return out


def lines(argv, cwd):
    r = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    return [l for l in r.stdout.split(b"\n") if l.strip()]


def lsar(path, cwd):
    return lines(["lsar", path], cwd)[1:]  # a title line first


def unzip(path, cwd):
    return lines(["unzip", "-Z1", path], cwd)


def arc(path, cwd):
    # "Name Length Date" table between two rules of "=".
    rows = lines(["arc", "l", path], cwd)
    body = rows[rows.index(next(r for r in rows if r.startswith(b"====="))) + 1:]
    return [r.split()[0] for r in body if not r.lstrip().startswith(b"====") and not r.startswith(b"Total")]


# The listers each format is compared with: at least one must be there.
PEERS = {"zip": [("unzip", unzip)], "arc": [("arc", arc), ("lsar", lsar)], "arj": [("lsar", lsar)],
         "lzh": [("lsar", lsar)], "zoo": [("lsar", lsar)]}


def main():
    tarnwick, kind = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="large-")
    try:
        path = os.path.join(work, "large." + kind)
        names = [n.encode() for n in make_large.BUILDERS[kind](path)]
        st = os.stat(path)
        if st.st_blocks * 512 > 64 << 20:
            print("the file system here does not keep sparse files")
            return SKIP
        print("%s: %d bytes, %d entries" % (os.path.basename(path), st.st_size, len(names)))
        got = subprocess.run([tarnwick, os.path.basename(path)], cwd=work, stdout=subprocess.PIPE,
                             timeout=120).stdout
        failures = 0
        compared = 0
        for peer, listing in PEERS[kind]:
            if not shutil.which(peer):
                print("%s is not installed" % peer)
                continue
            compared += 1
            want = fields(listing(os.path.basename(path), work))
            if got != want:
                print("tarnwick lists\n  %r\n%s lists\n  %r" % (got, peer, want))
                failures += 1
        if compared == 0:
            print("no lister to compare with")
            return 1
        # The archive's own names, as built, are what the peers list.
        if got != fields(names):
            print("tarnwick lists\n  %r\nthe archive holds\n  %r" % (got, fields(names)))
            failures += 1
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
