#!/usr/bin/env python3
"""pcls end to end: runs the program on real archives (tests/fixtures, made
and built there by make_fixtures.sh) and checks its exit
status, standard output and standard error, one table row per behaviour.

usage: pcls_test.py PCLS GROUP
"""
import json
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "fixtures")
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
USAGE = "usage: pcls [-l | --json] [-i GLOB]... ARCHIVE...\n"

failures = []


def run(pcls, args, cwd=FIXTURES, **kw):
    return subprocess.run([pcls] + args, cwd=cwd, env=ENV, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60, **kw)


def check_rows(pcls, rows, cwd=FIXTURES):
    """rows: (args, exit status, standard output, standard error)."""
    for args, status, out, err in rows:
        p = run(pcls, args, cwd)
        got = (p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))
        if got != (status, out, err):
            failures.append("pcls %s:\n  want %r\n  got  %r" % (" ".join(args), (status, out, err), got))


def lines(*names):
    return "".join(n + "\n" for n in names)


TREE = ["src/", "src/net/", "src/net/socket.c", "src/main.c", "docs/", "docs/café.txt", "docs/notes.txt",
        "naïve €.txt"]


def names(pcls):
    """One whole name a line, in archive order, for every kind."""
    check_rows(pcls, [
        (["made/tree.zip"], 0, lines(*TREE), ""),
        (["made/sample.arc"], 0, lines("A.TXT", "B.TXT", "LONGNAME.DOC"), ""),
        (["handbuilt/sample.pak"], 0, lines("A.TXT", "B.TXT", "LONGNAME.DOC"), ""),
        (["made/sample1.lzh"], 0, lines("A.TXT", "B.TXT", "LONGNAME.DOC", "dir/", "dir/in.txt"), ""),
        (["handbuilt/sample.zoo"], 0, lines("A.TXT", "B.TXT", "LONGNAME.DOC"), ""),
        (["made/sample.arj"], 0, lines("A.TXT", "B.TXT", "LONGNAME.DOC"), ""),
        # Names past 12 bytes and past the 128-byte header copy, whole.
        (["made/names.zip"], 0, lines("fourteen_bytes", "sixteen_bytes_xx", "dir/", "dir/in.txt"), ""),
        (["made/longpath.zip"], 0, lines("tiny.dat", "d" * 120 + "/" + "e" * 120 + "/ffffffffff.txt",
                                           "d" * 120 + "/" + "e" * 120 + "/gggggggggggggg.txt"), ""),
        # Several archives: each under its name, a blank line between.
        (["made/sample.zip", "made/book.jar"], 0,
         "made/sample.zip:\n" + lines("A.TXT", "B.TXT", "LONGNAME.DOC") + "\nmade/book.jar:\n" +
         lines("A.TXT", "B.TXT", "LONGNAME.DOC"), ""),
        # Archives without entries: nothing listed, no error.
        (["handbuilt/empty.zip"], 0, "", ""),
        (["handbuilt/endonly.arc"], 0, "", ""),
    ])


def long_format(pcls):
    """-l: aligned columns and a total line."""
    head = "  Original  Compressed  Ratio  Date        Time      Method        CRC       Name\n"
    check_rows(pcls, [
        (["-l", "made/methods.zip"], 0, head +
         "      1000          21    98%  2024-01-02  03:04:06  Deflate       2e497ada  deflated.txt\n"
         "         3           3     0%  2024-01-02  03:04:06  Stored        eb8eba67  stored.bin\n"
         "       720          59    92%  2024-01-02  03:04:06  BZIP2         b11ee5f4  bzip2.txt\n"
         "       140          28    80%  2024-01-02  03:04:06  Deflate       0b4edc09  secret.txt\n"
         "      1863         111    94%  4 entries\n", ""),
        (["-l", "made/arced.arc"], 0, head +
         "       200         200     0%  2050-01-02  03:04:06  Stored        8cd1      mixed.bin\n"
         "       591         210    64%  2021-03-14  15:09:26  Crunched      652b      notes.txt\n"
         "         5           5     0%  1999-12-31  23:59:58  Stored        34d2      tiny.dat\n"
         "       796         415    48%  3 entries\n", ""),
        (["-l", "made/arjed.arj"], 0, head +
         "       591          76    87%  2021-03-14  15:09:26  Compressed-1  f2ba9e3f  notes.txt\n"
         "         5           5     0%  1999-12-31  23:59:58  Stored        3610a686  tiny.dat\n"
         "       200         200     0%  2050-01-02  03:04:06  Stored        b06d72b1  mixed.bin\n"
         "        48          48     0%  1985-07-04  08:00:00  Stored        441cb8ce  a-rather-long-file-name.txt\n"
         "       844         329    61%  4 entries\n", ""),
        (["--long", "handbuilt/empty.zip"], 0, head + "         0           0     0%  0 entries\n", ""),
        # LZH level 1: the compressed size without the extended headers its field counts.
        (["-l", "made/sample1.lzh"], 0, head +
         "         6           6     0%  2024-01-02  03:04:04  -lh0-         f3aa      A.TXT\n"
         "         6           6     0%  2024-01-02  03:04:04  -lh0-         9863      B.TXT\n"
         "        18          18     0%  2024-01-02  03:04:04  -lh0-         e96c      LONGNAME.DOC\n"
         "         0           0     0%  2024-01-02  03:04:04  -lhd-         0000      dir/\n"
         "         7           7     0%  2024-01-02  03:04:04  -lh0-         5703      dir/in.txt\n"
         "        37          37     0%  5 entries\n", ""),
    ])


def json_lines(pcls):
    """--json: one object per entry, with the raw name's bytes in hex."""
    p = run(pcls, ["--json", "made/methods.zip", "made/control.zip"])
    if p.returncode != 0 or p.stderr:
        failures.append("--json: status %d, %r" % (p.returncode, p.stderr))
        return
    objects = [json.loads(line) for line in p.stdout.decode("utf-8").splitlines()]
    want = [
        ("made/methods.zip", "deflated.txt", "deflated.txt".encode().hex(), 1000, 21, "Deflate", 8, False),
        ("made/methods.zip", "stored.bin", "stored.bin".encode().hex(), 3, 3, "Stored", 0, False),
        ("made/methods.zip", "bzip2.txt", "bzip2.txt".encode().hex(), 720, 59, "BZIP2", 12, False),
        ("made/methods.zip", "secret.txt", "secret.txt".encode().hex(), 140, 28, "Deflate", 8, True),
        # An escape byte stays a control character in JSON (escaped by the
        # encoder); a byte that is no UTF-8 is read as code page 437.
        ("made/control.zip", "e\x1b[31mx", "651b5b33316d78", 4, 4, "Stored", 0, False),
        ("made/control.zip", "café", "636166e9", 5, 5, "Stored", 0, False),
    ]
    got = [(o["archive"], o["name"], o["name_hex"], o["size"], o["compressed"], o["method"], o["method_number"],
            o["encrypted"]) for o in objects]
    if got != want:
        failures.append("--json objects:\n  want %r\n  got  %r" % (want, got))
    first = objects[0]
    for key, value in [("date", "2024-01-02"), ("time", "03:04:06"), ("crc", "2e497ada"), ("folder", False),
                       ("kind", "ZIP")]:
        if first.get(key) != value:
            failures.append("--json field %s is %r, not %r" % (key, first.get(key), value))
    p = run(pcls, ["--json", "made/sample1.lzh"])
    folders = [(o["name"], o["folder"], o["method"], o["method_number"]) for o in map(json.loads, p.stdout.splitlines())]
    if folders[3:] != [("dir/", True, "-lhd-", None), ("dir/in.txt", False, "-lh0-", None)]:
        failures.append("--json LZH folders: %r" % folders)


def globs(pcls):
    """-i: the whole name, "*" within a folder, "**" across."""
    check_rows(pcls, [
        (["-i", "src/**.c", "made/tree.zip"], 0, lines("src/net/socket.c", "src/main.c"), ""),
        (["-i", "src/*.c", "made/tree.zip"], 0, lines("src/main.c"), ""),
        (["-i", "*.txt", "made/tree.zip"], 0, lines("naïve €.txt"), ""),
        (["-i", "**/*.txt", "made/tree.zip"], 0, lines("docs/café.txt", "docs/notes.txt", "naïve €.txt"), ""),
        (["-i", "docs/caf?.txt", "made/tree.zip"], 0, lines("docs/café.txt"), ""),
        (["-i", "[a-m]*.[!c]*", "-i", "*/", "made/tree.zip"], 0, lines("src/", "docs/"), ""),
        (["--include=*.DOC", "made/sample.zip"], 0, lines("LONGNAME.DOC"), ""),
        (["-i", "*.doc", "made/sample.zip"], 0, "", ""),  # letter case counts; no match is no error
        (["-l", "-i", "*.TXT", "made/sample.arj"], 0,
         "  Original  Compressed  Ratio  Date        Time      Method        CRC       Name\n"
         "         6           6     0%  2024-01-02  03:04:05  Stored        9f606eec  A.TXT\n"
         "         6           6     0%  2024-01-02  03:04:05  Stored        a6baa6af  B.TXT\n"
         "        12          12     0%  2 entries\n", ""),
    ])


def unicode(pcls):
    """Names in UTF-8: flagged, from the Unicode Path field, from LZH UTF-16
    headers, unmarked UTF-8, and code page 437; control characters escaped."""
    check_rows(pcls, [
        (["handbuilt/flagged.zip"], 0, lines("résumé.txt", "日本語/メモ.txt", "plain.txt"), ""),
        # The field where its CRC matches the stored name; else the name as code page 437.
        (["handbuilt/unicodepath.zip"], 0, lines("naïve-ü.txt", "résumé.txt"), ""),
        (["handbuilt/unicode.lzh"], 0, lines("メモ/日本.txt", "plain.txt"), ""),
        # ISO 8859-1 from jlha: not UTF-8, so code page 437 (E9h is Theta there).
        (["made/latin1.lzh"], 0, lines("docs/", "docs/café.txt", "docs/notes.txt"), ""),
        (["made/control.zip"], 0, lines("e\\x1B[31mx", "café"), ""),
    ])
    # Names are checked for bytes to escape in blocks: each such character at
    # every position of names of 1 to 40 bytes, across the blocks' edges.
    odd = {"\x1b": "\\x1B", "\x7f": "\\x7F", "\\": "\\\\", "\t": "\\t", "\u0085": "\\u0085"}
    odd_names, shown = [], []
    for length in range(1, 41):
        for at in range(length):
            for raw, escaped in odd.items():
                odd_names.append("a" * at + raw + "b" * (length - at - 1))
                shown.append("a" * at + escaped + "b" * (length - at - 1))
    tmp = tempfile.mkdtemp(prefix="pcls-")
    try:
        with zipfile.ZipFile(os.path.join(tmp, "odd.zip"), "w") as z:
            for n in odd_names:
                z.writestr(n, b"")
        check_rows(pcls, [(["odd.zip"], 0, lines(*shown), "")], cwd=tmp)
    finally:
        shutil.rmtree(tmp)


def content(pcls):
    """The kind by extension first, then by the first bytes."""
    check_rows(pcls, [
        (["made/book.jar"], 0, lines("A.TXT", "B.TXT", "LONGNAME.DOC"), ""),
        (["made/noextension"], 0, lines("A.TXT", "B.TXT", "LONGNAME.DOC"), ""),
        (["made/old.lha"], 0, lines("A.TXT", "B.TXT", "LONGNAME.DOC", "dir/", "dir/in.txt"), ""),
        (["README.md"], 1, "", "pcls: README.md: not an archive of a known kind\n"),
    ])
    # An extension of the six kinds decides, whatever the content.
    tmp = tempfile.mkdtemp(prefix="pcls-")
    try:
        shutil.copy(os.path.join(FIXTURES, "made/sample1.lzh"), os.path.join(tmp, "lzh.zip"))
        shutil.copy(os.path.join(FIXTURES, "made/sample.zip"), os.path.join(tmp, "zip.arj"))
        check_rows(pcls, [
            (["lzh.zip"], 1, "", "pcls: lzh.zip: not a ZIP archive\n"),
            (["zip.arj"], 1, "", "pcls: zip.arj: not an ARJ archive\n"),
        ], cwd=tmp)
    finally:
        shutil.rmtree(tmp)


def errors(pcls):
    """Exit 1 and "pcls: ARCHIVE: reason" for each archive that fails; the
    others are still listed."""
    tmp = tempfile.mkdtemp(prefix="pcls-")
    try:
        os.mkdir(os.path.join(tmp, "folder.zip"))
        shutil.copy(os.path.join(FIXTURES, "made/sample.zip"), os.path.join(tmp, "good.zip"))
        shutil.copy(os.path.join(FIXTURES, "handbuilt/truncated.zip"), os.path.join(tmp, "cut.zip"))
        shutil.copy(os.path.join(FIXTURES, "handbuilt/loop.zoo"), os.path.join(tmp, "loop.zoo"))
        shutil.copy(os.path.join(FIXTURES, "made/sample.zip"), os.path.join(tmp, "locked.zip"))
        with open(os.path.join(tmp, "junk.arc"), "wb") as f:
            f.write(b"no archive at all")
        os.chmod(os.path.join(tmp, "locked.zip"), 0)
        os.chmod(tmp, 0o755)
        rows = [
            (["missing.zip"], 1, "", "pcls: missing.zip: not found\n"),
            (["no/such/dir.zip"], 1, "", "pcls: no/such/dir.zip: not found\n"),
            (["folder.zip"], 1, "", "pcls: folder.zip: is a folder\n"),
            (["junk.arc"], 1, "", "pcls: junk.arc: not an ARC archive\n"),
            (["cut.zip"], 1, lines("A.TXT", "B.TXT"), "pcls: cut.zip: damaged after 2 entries\n"),
            (["loop.zoo"], 1, lines("A.TXT", "B.TXT", "C.TXT"), "pcls: loop.zoo: damaged after 3 entries\n"),
            # An archive that cannot be opened gets its message alone, like a
            # missing file for ls: no heading, no columns, no total.
            (["missing.zip", "good.zip", "junk.arc"], 1, "good.zip:\n" + lines("A.TXT", "B.TXT", "LONGNAME.DOC"),
             "pcls: missing.zip: not found\npcls: junk.arc: not an ARC archive\n"),
            (["-l", "folder.zip"], 1, "", "pcls: folder.zip: is a folder\n"),
            (["-l", "cut.zip"], 1,
             "  Original  Compressed  Ratio  Date        Time      Method        CRC       Name\n"
             "         6           6     0%  2024-01-02  03:04:06  Stored        9f606eec  A.TXT\n"
             "         6           6     0%  2024-01-02  03:04:06  Stored        a6baa6af  B.TXT\n"
             "        12          12     0%  2 entries\n", "pcls: cut.zip: damaged after 2 entries\n"),
        ]
        check_rows(pcls, rows, cwd=tmp)
        # Permission denied: root reads every file, so run as nobody there.
        want = (1, "", "pcls: locked.zip: permission denied\n")
        command = [pcls, "locked.zip"]
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                failures.append("permission denied not checked: running as root without setpriv")
                return
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        p = subprocess.run(command, cwd=tmp, env=ENV, capture_output=True, timeout=60)
        got = (p.returncode, p.stdout.decode(), p.stderr.decode())
        if got != want:
            failures.append("locked.zip: want %r, got %r" % (want, got))
    finally:
        shutil.rmtree(tmp)


def usage(pcls):
    """Exit 2 and a usage line on a wrong command line; --help and --version."""
    check_rows(pcls, [
        ([], 2, "", "pcls: no archive named\n" + USAGE),
        (["-"], 2, "", "pcls: -: archives are read from files, not from standard input\n" + USAGE),
        (["made/sample.zip", "-"], 2, "", "pcls: -: archives are read from files, not from standard input\n" + USAGE),
        (["-x", "made/sample.zip"], 2, "", "pcls: unknown option -x\n" + USAGE),
        (["-i"], 2, "", "pcls: -i needs a GLOB\n" + USAGE),
        (["-l", "--json", "made/sample.zip"], 2, "", "pcls: -l and --json cannot be used together\n" + USAGE),
        (["--version"], 0, "pcls (pcroutines) 0.1.0\n", ""),
        # "--" ends the options: a file named "-l" is an archive.
        (["--", "-l"], 1, "", "pcls: -l: not found\n"),
    ])
    p = run(pcls, ["--help"])
    if p.returncode != 0 or not p.stdout.startswith(b"usage: pcls [OPTIONS] ARCHIVE...\n") or p.stderr:
        failures.append("--help: %d %r %r" % (p.returncode, p.stdout[:80], p.stderr))


def terminal(pcls):
    """The same bytes on a terminal as into a pipe: no colours, no padding or
    truncation to the terminal's width."""
    for args in (["-l", "made/tree.zip"], ["made/control.zip"]):
        piped = run(pcls, args).stdout
        master, slave = pty.openpty()
        try:
            p = subprocess.Popen([pcls] + args, cwd=FIXTURES, env=ENV, stdin=subprocess.DEVNULL, stdout=slave,
                                 stderr=subprocess.PIPE)
            os.close(slave)
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            p.wait(timeout=60)
        finally:
            os.close(master)
        # The terminal driver turns each line feed into CR LF.
        if shown.replace(b"\r\n", b"\n") != piped:
            failures.append("pcls %s on a terminal: %r, piped: %r" % (" ".join(args), shown, piped))


GROUPS = {"names": names, "long": long_format, "json": json_lines, "globs": globs, "unicode": unicode,
          "content": content, "errors": errors, "usage": usage, "terminal": terminal}


def main():
    pcls, group = os.path.abspath(sys.argv[1]), sys.argv[2]
    GROUPS[group](pcls)
    for f in failures:
        print("FAIL:", f)
    print("%s: %s" % (group, "ok" if not failures else "%d failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
