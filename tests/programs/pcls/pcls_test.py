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
import signal
import subprocess
import time
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "fixtures")
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
USAGE = ("usage: pcls [-l | --json | -0 | -t [-q] | -p | -x [-C DIR] [-f | -k]] [-e ENCODING] [-i GLOB]...\n"
         "            [-P PASSWORD] ARCHIVE...\n")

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
            failures.append("pcls %s:\n  want %r\n  got  %r" % (" ".join(map(str, args)), (status, out, err), got))


def lines(*names):
    return "".join(n + "\n" for n in names)


def scratch():
    """A scratch folder, removed by the caller (shutil.rmtree)."""
    return tempfile.mkdtemp(prefix="pcls-")


def zip_of(path, names):
    """A ZIP of empty entries with these names."""
    with zipfile.ZipFile(path, "w") as z:
        for n in names:
            z.writestr(zipfile.ZipInfo(n, date_time=(1980, 1, 1, 0, 0, 0)), b"")


RUNS = "hello, hellooooooooooooooooooooo!\n"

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
         "       140          28    80%  2024-01-02  03:04:06  ZipCrypto Deflate  0b4edc09  secret.txt\n"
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
        # ISO 8859-1 from jlha and zip on Linux: neither UTF-8 nor written on a
        # DOS-era system, so Latin-1.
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


def writers(pcls):
    """Names as their writers meant them: legacy encodings told or chosen,
    links as NAME -> TARGET, encryption beside the method."""
    japanese = lines("表だよ/一覧表.txt", "表だよ/漢字.txt")
    head = "  Original  Compressed  Ratio  Date        Time      Method        CRC       Name\n"
    check_rows(pcls, [
        (["real/zip-names-cp932.zip"], 0, japanese, ""),
        (["made/sjis1.lzh"], 0, japanese, ""),
        (["made/sjis2.lzh"], 0, japanese, ""),
        (["real/zip-names-cp866.zip"], 0, lines("ПРИВЕТ", "привет"), ""),
        (["-e", "CP437", "real/zip-names-cp866.zip"], 0, lines("ÅÉêéàÆ", "»α¿óÑΓ"), ""),
        (["--encoding=KOI8-R", "real/zip-names-cp866.zip"], 0, lines("▐░┬┌┘▓", "╞Ю╗╒╔Б"), ""),
        (["-e", "NO-SUCH", "real/zip-names-cp866.zip"], 2, "", "pcls: unknown encoding NO-SUCH\n" + USAGE),
        # Links: the plain list names them; -l shows their targets.
        (["made/links.zip"], 0, lines("target.txt", "here.txt", "docs/", "docs/readme.txt", "docs/up.txt"), ""),
        (["-l", "made/links.zip"], 0, head +
         "       200          30    85%  2024-01-02  03:04:06  Deflate       b59ddb4b  target.txt\n"
         "        10          10     0%  2024-01-02  03:04:06  Stored        00a4ba49  here.txt -> target.txt\n"
         "         0           0     0%  2024-01-02  03:04:06  Stored        00000000  docs/\n"
         "        12          12     0%  2024-01-02  03:04:06  Stored        0a106c13  docs/readme.txt\n"
         "        13          13     0%  2024-01-02  03:04:06  Stored        41a6a00f  docs/up.txt -> ../target.txt\n"
         "       235          65    72%  5 entries\n", ""),
        (["-l", "real/unix-h1-symlink.lzh"], 0, head +
         "         0           0     0%  2010-01-01  00:00:00  -lhd-         0000      symlink -> target\n"
         "         0           0     0%  1 entry\n", ""),
    ])
    p = run(pcls, ["--json", "made/links.zip", "made/aes.zip"])
    got = [(o["name"], o["folder"], o["link"], o["encryption"], o["method"], o.get("data_method"))
           for o in map(json.loads, p.stdout.splitlines())]
    want = [("target.txt", False, None, None, "Deflate", None), ("here.txt", False, "target.txt", None, "Stored", None),
            ("docs/", True, None, None, "Stored", None), ("docs/readme.txt", False, None, None, "Stored", None),
            ("docs/up.txt", False, "../target.txt", None, "Stored", None),
            ("secret.txt", False, None, "AES-256", "AES", "Deflate"),
            ("target.txt", False, None, "AES-128", "AES", "Stored")]
    if got != want:
        failures.append("--json links and encryption:\n  want %r\n  got  %r" % (want, got))
    p = run(pcls, ["-l", "made/aes.zip", "made/zipcrypto.zip"])
    methods = [line[52:].strip().split("  ")[0] for line in p.stdout.decode().splitlines() if line.endswith(".txt")]
    if methods != ["AES-256 Deflate", "AES-128 Stored", "ZipCrypto Deflate", "ZipCrypto Deflate"]:
        failures.append("-l encryption: %r" % methods)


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
        (["-y", "made/sample.zip"], 2, "", "pcls: unknown option -y\n" + USAGE),
        (["-i"], 2, "", "pcls: -i needs a GLOB\n" + USAGE),
        (["-l", "--json", "made/sample.zip"], 2, "", "pcls: -l and --json cannot be used together\n" + USAGE),
        (["--version"], 0, "pcls (pcroutines) 0.1.0\n", ""),
        # "--" ends the options: a file named "-l" is an archive.
        (["--", "-l"], 1, "", "pcls: -l: not found\n"),
        (["-l", "--", "-i"], 1, "", "pcls: -i: not found\n"),
        (["--", "made/sample.zip", "-l"], 1, "made/sample.zip:\n" + lines("A.TXT", "B.TXT", "LONGNAME.DOC"),
         "pcls: -l: not found\n"),
        # Short options bundled the getopt way; options after archives count.
        (["-li", "*.DOC", "made/sample.zip"], 0,
         "  Original  Compressed  Ratio  Date        Time      Method        CRC       Name\n"
         "        18          18     0%  2024-01-02  03:04:06  Stored        c9b001dc  LONGNAME.DOC\n"
         "        18          18     0%  1 entry\n", ""),
        (["made/sample.zip", "-0iB*"], 0, "B.TXT\0", ""),
        (["-i", "--", "made/sample.zip"], 0, "", ""),   # "--" is -i's GLOB here
        (["--incl=A*", "made/sample.zip"], 0, "A.TXT\n", ""),  # a long option cut short
        (["--include", "B*", "made/sample.zip"], 0, "B.TXT\n", ""),
        (["-0V"], 0, "pcls (pcroutines) 0.1.0\n", ""),
        (["-ly", "made/sample.zip"], 2, "", "pcls: unknown option -y\n" + USAGE),
        (["-l\x1b", "made/sample.zip"], 2, "", "pcls: unknown option -\\x1B\n" + USAGE),
        (["--bogus", "made/sample.zip"], 2, "", "pcls: unknown option --bogus\n" + USAGE),
        (["--json=yes", "made/sample.zip"], 2, "", "pcls: --json takes no value\n" + USAGE),
        (["-l", "--include"], 2, "", "pcls: --include needs a GLOB\n" + USAGE),
        (["-0i"], 2, "", "pcls: -i needs a GLOB\n" + USAGE),
        (["-l0", "made/sample.zip"], 2, "", "pcls: -0 cannot be used with -l\n" + USAGE),
        (["--null", "--json", "made/sample.zip"], 2, "", "pcls: -0 cannot be used with --json\n" + USAGE),
    ])
    for args in (["--help"], ["-lh", "made/sample.zip"]):
        p = run(pcls, args)
        if p.returncode != 0 or not p.stdout.startswith(b"usage: pcls [OPTIONS] ARCHIVE...\n") or p.stderr:
            failures.append("%s: %d %r %r" % (" ".join(args), p.returncode, p.stdout[:80], p.stderr))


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


# Characters shown as \uHHHH wherever a name is shown: the C1 codes, the line
# and paragraph separators, and the ones that show nothing or turn the text
# around them (bidirectional controls, zero-width characters, U+061C).
HIDDEN = ["\u0085", "\u009b", "\u061c", "\u200b", "\u200c", "\u200d", "\u200e", "\u200f", "\u2028", "\u2029",
          "\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2060", "\u2066", "\u2067", "\u2068", "\u2069",
          "\ufeff"]
# Their visible neighbours, shown as they are.
VISIBLE = ["\u00a0", "\u00e9", "\u061b", "\u200a", "\u2010", "\u2027", "\u202f", "\u205f", "\ufe8e"]


def hidden(pcls):
    """Hidden and bidirectional characters escaped in names, -l, headings and
    messages; in JSON written as \\u escapes, the name itself kept."""
    tricks = ["evil\u202etxt.exe"] + ["a%sb" % c for c in HIDDEN + VISIBLE]
    shown = ["evil\\u202Etxt.exe"] + ["a\\u%04Xb" % ord(c) for c in HIDDEN] + ["a%sb" % c for c in VISIBLE]
    tmp = scratch()
    try:
        zip_of(os.path.join(tmp, "tricks.zip"), tricks)
        bidi = "list\u2067.zip"
        shutil.copy(os.path.join(FIXTURES, "made/sample.zip"), os.path.join(tmp, bidi))
        head = "  Original  Compressed  Ratio  Date        Time      Method        CRC       Name\n"
        check_rows(pcls, [
            (["tricks.zip"], 0, lines(*shown), ""),
            (["-i", "evil*", "-l", "tricks.zip"], 0,
             head + "         0           0     0%  1980-01-01  00:00:00  Stored        00000000  evil\\u202Etxt.exe\n"
             "         0           0     0%  1 entry\n", ""),
            ([bidi, "-i", "A*", "tricks.zip"], 0, "list\\u2067.zip:\nA.TXT\n\ntricks.zip:\n", ""),
            (["gone\u202e.zip"], 1, "", "pcls: gone\\u202E.zip: not found\n"),
        ], cwd=tmp)
        p = run(pcls, ["--json", "tricks.zip", bidi], cwd=tmp)
        text = p.stdout.decode("utf-8")
        leaked = sorted({"U+%04X" % ord(c) for c in text if c in HIDDEN})
        if leaked:
            failures.append("--json writes %s as they are" % ", ".join(leaked))
        try:
            # splitlines() breaks lines at U+2028, U+2029 and U+0085 too.
            objects = [json.loads(line) for line in text.splitlines()]
        except ValueError as e:
            failures.append("--json hidden characters: a line is no JSON (%s)" % e)
            return
        got = [(o["archive"], o["name"], o["name_hex"]) for o in objects]
        want = [("tricks.zip", n, n.encode().hex()) for n in tricks] + \
            [("list\\u2067.zip", n, n.encode().hex()) for n in ("A.TXT", "B.TXT", "LONGNAME.DOC")]
        if p.returncode != 0 or got != want:
            failures.append("--json hidden characters: %d\n  want %r\n  got  %r" % (p.returncode, want, got))
    finally:
        shutil.rmtree(tmp)


def odd_strings(pcls):
    """Every string pcls writes in JSON is UTF-8: an LZH method of stray bytes
    and an archive name that is no UTF-8 are written as -l and messages show
    them."""
    tmp = scratch()
    try:
        # A level-0 LZH header whose method identifier is "-\xFF\x1B[2" (its
        # checksum made to fit).
        lzh = bytearray(open(os.path.join(FIXTURES, "made/level0.lzh"), "rb").read())
        lzh[2:7] = b"-\xff\x1b[2"
        lzh[1] = sum(lzh[2:2 + lzh[0]]) & 0xFF
        names = {"method.lzh": "method.lzh",
                 b"bad\xff.zip": "bad\\xFF.zip",                 # no UTF-8 at all
                 b"surrogate\xed\xa0\x80.zip": "surrogate\\xED\\xA0\\x80.zip",
                 b"overlong\xe0\x80\xaf.zip": "overlong\\xE0\\x80\\xAF.zip",
                 b"back\\slash.zip": "back\\\\slash.zip"}
        for name in names:
            path = os.path.join(tmp.encode(), name if isinstance(name, bytes) else name.encode())
            with open(path, "wb") as f:
                f.write(bytes(lzh) if name == "method.lzh" else
                        open(os.path.join(FIXTURES, "made/sample.zip"), "rb").read())
        p = run(pcls, ["-l", "method.lzh"], cwd=tmp)
        if b" -\\xFF\\x1B[2  " not in p.stdout:
            failures.append("-l method of stray bytes: %r" % p.stdout)
        for name, want in names.items():
            p = run(pcls, ["--json", name], cwd=tmp)
            try:
                objects = [json.loads(line) for line in p.stdout.decode("utf-8", "strict").splitlines()]
            except ValueError as e:
                failures.append("--json %r is no UTF-8 JSON (%s): %r" % (name, e, p.stdout[:200]))
                continue
            archives = {o["archive"] for o in objects}
            if p.returncode != 0 or archives != {want}:
                failures.append("--json %r: %d, archive %r, not %r" % (name, p.returncode, archives, want))
            if name == "method.lzh" and objects[0]["method"] != "-\\xFF\\x1B[2":
                failures.append("--json method of stray bytes: %r" % objects[0]["method"])
        # Headings and messages show such names in the same form.
        check_rows(pcls, [
            ([b"bad\xff.zip", "-i", "A*", b"missing\xed\xa0\x80"], 1, "bad\\xFF.zip:\nA.TXT\n",
             "pcls: missing\\xED\\xA0\\x80: not found\n"),
        ], cwd=tmp)
    finally:
        shutil.rmtree(tmp)


def exact(pcls):
    """An archive's name is a Unix path, opened exactly as given: "\\" is part
    of a name, letter case counts; extensions are tried, as spelled, only
    for a name whose last component has no "."."""
    tmp = scratch()
    try:
        def put(name, source):
            os.makedirs(os.path.dirname(os.path.join(tmp, name)) or tmp, exist_ok=True)
            shutil.copy(os.path.join(FIXTURES, source), os.path.join(tmp, name))
        put("UPPER.ARJ", "made/sample.arj")
        put("dup.lzh", "made/sample1.lzh")
        put("DUP.LZH", "made/sample.zip")  # a ZIP: an LZH listing shows which file opened
        put("back\\slash.zip", "made/sample.zip")
        put("sub/x.zip", "made/sample.zip")
        put("plain.zip", "made/sample.zip")
        put("CAPS.ZIP", "made/sample.zip")
        put("a.b\\c.zip", "made/sample.zip")
        put("dir.d/inner.zip", "made/sample.zip")
        sample = lines("A.TXT", "B.TXT", "LONGNAME.DOC")
        check_rows(pcls, [
            (["upper.arj"], 1, "", "pcls: upper.arj: not found\n"),
            (["UPPER.ARJ"], 0, sample, ""),
            (["Dup.lzh"], 1, "", "pcls: Dup.lzh: not found\n"),
            (["dup.lzh"], 0, sample + lines("dir/", "dir/in.txt"), ""),
            (["DUP.LZH"], 1, "", "pcls: DUP.LZH: not an LZH archive\n"),
            (["back\\slash.zip"], 0, sample, ""),
            (["sub\\x.zip"], 1, "", "pcls: sub\\\\x.zip: not found\n"),
            (["SUB/x.zip"], 1, "", "pcls: SUB/x.zip: not found\n"),
            (["plain"], 0, sample, ""),                 # .zip tried
            (["PLAIN"], 1, "", "pcls: PLAIN: not found\n"),
            (["CAPS"], 1, "", "pcls: CAPS: not found\n"),  # ".zip" as spelled: no CAPS.ZIP
            (["dir.d/inner"], 0, sample, ""),           # the folder's "." does not count
            (["a.b\\c"], 1, "", "pcls: a.b\\\\c: not found\n"),  # one component, with a "."
        ], cwd=tmp)
    finally:
        shutil.rmtree(tmp)


def nul(pcls):
    """-0: names ended by NUL, unescaped, no headings."""
    tmp = scratch()
    try:
        raw = ["e\x1b[31mx", "new\nline", "back\\slash", "tab\there", "evil\u202etxt.exe", "a_b"]
        zip_of(os.path.join(tmp, "raw.zip"), raw)
        # "a_b" becomes "a\0b": ZIP names may hold a NUL, which no Unix name can.
        with open(os.path.join(tmp, "raw.zip"), "r+b") as f:
            data = f.read().replace(b"a_b", b"a\0b")
            f.seek(0)
            f.write(data)
        check_rows(pcls, [
            (["-0", "raw.zip"], 0, "".join(n + "\0" for n in raw[:-1]) + "a\\x00b\0", ""),
            (["--null", "-i", "back*", "raw.zip", os.path.join(FIXTURES, "made/sample.zip")], 0,
             "back\\slash\0", ""),
            (["-0", os.path.join(FIXTURES, "made/sample.zip"), "raw.zip", "missing.zip"], 1,
             "A.TXT\0B.TXT\0LONGNAME.DOC\0" + "".join(n + "\0" for n in raw[:-1]) + "a\\x00b\0",
             "pcls: missing.zip: not found\n"),
        ], cwd=tmp)
    finally:
        shutil.rmtree(tmp)


def output(pcls):
    """A write that fails is an error (message, exit 1); a closed pipe ends
    pcls at once, by SIGPIPE, or with a message where SIGPIPE is ignored."""
    if not os.path.exists("/dev/full"):
        failures.append("failed writes not checked: no /dev/full")
        return
    tmp = scratch()
    try:
        # Many entries, then damage: a run that goes on to the end says so.
        with zipfile.ZipFile(os.path.join(tmp, "big.zip"), "w") as z:
            for i in range(20000):
                z.writestr("file%05d.txt" % i, b"")
        with open(os.path.join(tmp, "big.zip"), "r+b") as f:
            f.truncate(os.path.getsize(os.path.join(tmp, "big.zip")) // 3)
        sample = os.path.join(FIXTURES, "made/sample.zip")
        full = "pcls: write error: No space left on device\n"
        for args in ([sample], ["-l", sample], ["--json", sample], ["-0", sample], ["big.zip"], ["--help"],
                     ["--version"], ["missing.zip", sample],
                     [sample, "missing.zip"]):  # the message's own flush of the listing fails
            with open("/dev/full", "wb") as out:
                p = subprocess.run([pcls] + args, cwd=tmp, env=ENV, stdout=out, stderr=subprocess.PIPE,
                                   timeout=60)
            want_err = "pcls: missing.zip: not found\n" + full if "missing.zip" in args else full
            if (p.returncode, p.stderr.decode()) != (1, want_err):
                failures.append("pcls %s > /dev/full: %d %r" % (" ".join(args), p.returncode, p.stderr))
        for restore, want in ((True, (-signal.SIGPIPE, "")), (False, (1, "pcls: write error: Broken pipe\n"))):
            # restore_signals=False: pcls inherits this process's SIG_IGN.
            r, w = os.pipe()
            p = subprocess.Popen([pcls, "big.zip"], cwd=tmp, env=ENV, stdout=w, stderr=subprocess.PIPE,
                                 restore_signals=restore)
            os.close(w)
            os.read(r, 16)
            os.close(r)
            err = p.stderr.read().decode()
            p.wait(timeout=60)
            if (p.returncode, err) != want:
                failures.append("pcls big.zip | head (SIGPIPE %s): want %r, got %r" %
                                ("default" if restore else "ignored", want, (p.returncode, err)))
    finally:
        shutil.rmtree(tmp)


def data(pcls):
    """-t tests every entry's data, -p writes it out; passwords stay hidden."""
    tmp = scratch()
    try:
        with open(os.path.join(FIXTURES, "made/sample.zip"), "rb") as f:
            sample = f.read()
        at = sample.find(b"bravo")
        with open(os.path.join(tmp, "password"), "w") as f:
            f.write("secret\n")
        with open(os.path.join(tmp, "bad.zip"), "wb") as f:
            f.write(sample[:at] + b"B" + sample[at + 1:])
        check_rows(pcls, [
            (["-t", "made/sample.zip"], 0, lines("A.TXT: ok", "B.TXT: ok", "LONGNAME.DOC: ok"), ""),
            (["-tq", "made/sample.zip", "made/sample.arj"], 0,
             "made/sample.zip: 3 entries, all ok\nmade/sample.arj: 3 entries, all ok\n", ""),
            (["-t", "-j1", "-i", "B*", "made/sample1.lzh"], 0, lines("B.TXT: ok"), ""),
            (["-t", os.path.join(tmp, "bad.zip")], 1,
             lines("A.TXT: ok", "B.TXT: failed (CRC mismatch)", "LONGNAME.DOC: ok"), ""),
            (["-tq", os.path.join(tmp, "bad.zip")], 1,
             lines("B.TXT: failed (CRC mismatch)", os.path.join(tmp, "bad.zip") + ": 3 entries, 1 not ok"), ""),
            (["-p", "-i", "[AB]*", "made/sample.arc"], 0, "alpha\nbravo\n", ""),
            (["-p", os.path.join(tmp, "bad.zip")], 1, "alpha\nBravo\na longer document\n",
             "pcls: %s: B.TXT: CRC mismatch\n" % os.path.join(tmp, "bad.zip")),
            (["-t", "made/streamed.zip"], 1, lines("tiny.dat: ok", "notes.txt: ok"),
             "pcls: made/streamed.zip: damaged after 2 entries\n"),
            (["-t", "-P", "secret", "made/zipcrypto.zip", "made/crypto.arj"], 0,
             "made/zipcrypto.zip:\n" + lines("secret.txt: ok", "target.txt: ok") +
             "\nmade/crypto.arj:\n" + lines("words.txt: ok", "noise.bin: ok", "tiny.dat: ok"), ""),
            (["-t", "--password-file", os.path.join(tmp, "password"), "made/crypto-aes256.zip"], 0,
             lines("noise.bin: ok", "tiny.dat: ok", "words.txt: ok"), ""),
            (["-tq", "--password=Secret", "made/zipcrypto.zip"], 1,
             lines("secret.txt: failed (wrong password)", "target.txt: failed (wrong password)",
                   "made/zipcrypto.zip: 2 entries, 2 not ok"), ""),
            (["-p", "-P", "secret", "-i", "runs.txt", "made/crypto.arc"], 0, RUNS, ""),
            (["-t", "-p", "made/sample.zip"], 2, "", "pcls: -t and -p cannot be used together\n" + USAGE),
            (["-tl", "made/sample.zip"], 2, "", "pcls: -t cannot be used with -l\n" + USAGE),
            (["-q", "made/sample.zip"], 2, "", "pcls: -q goes with -t\n" + USAGE),
            (["-t", "-j0", "made/sample.zip"], 2, "", "pcls: -j needs a number of threads from 1 to 1024\n" + USAGE),
            (["-t", "--password-file", "no-such-file", "made/sample.zip"], 2, "",
             "pcls: cannot read the password file no-such-file\n" + USAGE),
        ])
        # JSON: each object gains how its test went; an encrypted entry
        # without a password is "encrypted".
        p = run(pcls, ["-t", "--json", os.path.join(tmp, "bad.zip"), "made/zipcrypto.zip"])
        tests = [(o["name"], o["test"], o["reason"]) for o in map(json.loads, p.stdout.decode().splitlines())]
        want = [("A.TXT", "ok", None), ("B.TXT", "failed", "CRC mismatch"), ("LONGNAME.DOC", "ok", None)]
        if p.returncode != 1 or tests[:3] != want or [t[1] for t in tests[3:]] != ["encrypted", "encrypted"]:
            failures.append("-t --json: %r, %r" % (p.returncode, tests))
        # Every processor or one: the same lines in the same order.
        archives = sorted(os.path.join("made", n) for n in os.listdir(os.path.join(FIXTURES, "made"))
                          if n.endswith((".zip", ".lzh", ".arj", ".arc")))
        one, every = run(pcls, ["-t", "-j1"] + archives), run(pcls, ["-t"] + archives)
        if (one.returncode, one.stdout, one.stderr) != (every.returncode, every.stdout, every.stderr) \
                or one.stdout.count(b": ok\n") < 50:
            failures.append("-t -j1 and -t differ, or too few entries ok:\n%s\n%s" % (one.stdout, every.stdout))
        # A password given with -P does not stay in the process's arguments:
        # pcls is caught blocked on a full pipe, well after it read its options.
        many = os.path.join(tmp, "many.zip")
        zip_of(many, ["entry%05d" % k for k in range(12000)])
        proc = subprocess.Popen([pcls, "-t", "-j1", "-P", "hunter2", "--password", "swordfish", many], env=ENV,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            # Asked again until pcls has read its options (a slow start, as
            # under a sanitizer, takes a while), then it must be blocked on
            # the pipe with the passwords gone.
            deadline = time.monotonic() + 30
            while True:
                with open("/proc/%d/cmdline" % proc.pid, "rb") as f:
                    cmdline = f.read()
                args = cmdline.split(b"\0")
                hidden = b"hunter2" not in cmdline and b"swordfish" not in cmdline
                if (hidden and args[4:7] == [b"x" * 7, b"--password", b"x" * 9]) or time.monotonic() > deadline \
                        or proc.poll() is not None:
                    break
                time.sleep(0.05)
            if proc.poll() is not None or not hidden or args[4:7] != [b"x" * 7, b"--password", b"x" * 9]:
                failures.append("-P left in the arguments: %r" % cmdline[:200])
        finally:
            proc.communicate(timeout=60)
    finally:
        shutil.rmtree(tmp)


# ---- -x: extraction ------------------------------------------------------------

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "support"))
from hostile_archives import hostile_lzh, hostile_zip, outside_of, overlapping_zip, tree  # noqa: E402


def extract(pcls):
    """-x: what lands where, with archives made to escape the folder; the
    folder "out" beside "outside" stays the only one written to."""
    # Each row: the archives (file name -> builder), what is in "out" or
    # "outside" before, pcls's arguments after -x, the exit status, the lines
    # on standard error (ARCHIVE for the archive's path), what is under the
    # scratch folder afterwards.
    OUTSIDE_FILE = ["outside/"]
    rows = [
        ("names leaving the folder",
         {"names.zip": lambda p: hostile_zip(p, [("../up.txt", b"x"), ("a/../../up2.txt", b"x"), ("/abs.txt", b"a"),
                                                   ("C:/drive.txt", b"d"), ("C:bare.txt", b"b"), ("./dot/./f", b"f"),
                                                   ("..", b"x"), ("/", b"x"), ("ok.txt", b"ok")])},
         None, ["names.zip"], 1,
         ["ARCHIVE: ../up.txt: name leaves the target folder", "ARCHIVE: a/../../up2.txt: name leaves the target folder",
          "ARCHIVE: ..: name leaves the target folder", "ARCHIVE: /: empty name"],
         ["out/", "out/abs.txt", "out/bare.txt", "out/dot/", "out/dot/f", "out/drive.txt", "out/ok.txt"]),
        ("LZH names with \\ separators",
         {"names.lzh": lambda p: hostile_lzh(p, [(b"..\\up.txt", b"x"), (b"\\abs.txt", b"a"), (b"in\\ok.txt", b"ok")])},
         None, ["names.lzh"], 1, ["ARCHIVE: ../up.txt: name leaves the target folder"],
         ["out/", "out/abs.txt", "out/in/", "out/in/ok.txt"]),
        ("LZH links",
         {"links.lzh": lambda p: hostile_lzh(p, [(b"etc|" + outside_of(p).encode(), None), (b"etc\\x", b"x"),
                                                   (b"up|..\\outside", None), (b"ok|in.txt", None),
                                                   (b"in.txt", b"hi")])},
         None, ["links.lzh"], 1,
         ["ARCHIVE: etc: link target leaves the target folder", "ARCHIVE: up: link target leaves the target folder"],
         ["out/", "out/etc/", "out/etc/x", "out/in.txt", "out/ok -> in.txt"]),
        ("a link out, then a file through it",
         {"link.zip": lambda p: hostile_zip(p, [("etc", outside_of(p), "link"), ("etc/passwd", b"owned"),
                                                  ("up", "../outside", "link"), ("up/x", b"owned"),
                                                  ("climb", "sub/../..", "link"), ("in", "sub/file", "link"),
                                                  ("sub/file", b"kept"), ("sub/sibling", "../in", "link")])},
         None, ["link.zip"], 1,
         ["ARCHIVE: etc: link target leaves the target folder", "ARCHIVE: up: link target leaves the target folder",
          "ARCHIVE: climb: link target leaves the target folder"],
         ["out/", "out/etc/", "out/etc/passwd", "out/in -> sub/file", "out/sub/", "out/sub/file",
          "out/sub/sibling -> ../in", "out/up/", "out/up/x"]),
        ("a link in the folder before, pointing out",
         {"through.zip": lambda p: hostile_zip(p, [("pre/x", b"owned"), ("file", b"new")])},
         lambda base: (os.symlink(os.path.join(base, "outside"), os.path.join(base, "out/pre")),
                       os.symlink(os.path.join(base, "outside/target"), os.path.join(base, "out/file"))),
         ["through.zip"], 1,
         ["ARCHIVE: pre/x: pre is not a folder (a link or a file)", "ARCHIVE: file: exists"],
         ["out/", "out/file -> OUTSIDE/target", "out/pre -> OUTSIDE"]),
        ("the same with -f: links replaced, never followed",
         {"through.zip": lambda p: hostile_zip(p, [("pre/x", b"inside"), ("file", b"new")])},
         lambda base: (os.symlink(os.path.join(base, "outside"), os.path.join(base, "out/pre")),
                       os.symlink(os.path.join(base, "outside/target"), os.path.join(base, "out/file"))),
         ["-f", "through.zip"], 0, [], ["out/", "out/file", "out/pre/", "out/pre/x"]),
        ("two archives: a link from one, a file through it from the other",
         {"a1.zip": lambda p: hostile_zip(p, [("dir", outside_of(p), "link"), ("d2", "sub", "link")]),
          "a2.zip": lambda p: hostile_zip(p, [("dir/x", b"owned"), ("d2/x", b"owned")])},
         None, ["a1.zip", "a2.zip"], 1,
         ["a1.zip: dir: link target leaves the target folder", "a2.zip: d2/x: d2 is not a folder (a link or a file)"],
         ["out/", "out/d2 -> sub", "out/dir/", "out/dir/x"]),
        ("overlapping data",
         {"overlap.zip": overlapping_zip}, None, ["overlap.zip"], 1,
         ["ARCHIVE: inner.txt: data overlaps another entry's"], ["out/", "out/outer.txt"]),
        ("names too long",
         {"long.zip": lambda p: hostile_zip(p, [("n" * 300, b"x"), ("f" * 300 + "/x", b"x"), ("short", b"s")])},
         None, ["long.zip"], 1,
         ["ARCHIVE: %s: name too long for the file system" % ("n" * 300),
          "ARCHIVE: %s/x: name too long for the file system" % ("f" * 300)], ["out/", "out/short"]),
        ("existing files: kept by -k",
         {"sample.zip": lambda p: shutil.copy(os.path.join(FIXTURES, "made/sample.zip"), p)},
         lambda base: open(os.path.join(base, "out/A.TXT"), "w").write("mine"),
         ["-k", "sample.zip"], 0, [], ["out/", "out/A.TXT", "out/B.TXT", "out/LONGNAME.DOC"]),
        ("-i takes some entries",
         {"sample.zip": lambda p: shutil.copy(os.path.join(FIXTURES, "made/sample.zip"), p)},
         None, ["-i", "B*", "sample.zip"], 0, [], ["out/", "out/B.TXT"]),
        ("a damaged entry leaves no file",
         {"bad.zip": lambda p: open(p, "wb").write(
             open(os.path.join(FIXTURES, "made/sample.zip"), "rb").read().replace(b"bravo", b"Bravo", 1))},
         None, ["bad.zip"], 1, ["ARCHIVE: B.TXT: CRC mismatch"], ["out/", "out/A.TXT", "out/LONGNAME.DOC"]),
        ("a wrong password leaves no file",
         {"crypt.zip": lambda p: shutil.copy(os.path.join(FIXTURES, "made/zipcrypto.zip"), p)},
         None, ["-P", "wrong", "crypt.zip"], 1,
         ["ARCHIVE: secret.txt: wrong password", "ARCHIVE: target.txt: wrong password"], ["out/"]),
        ("the right password",
         {"crypt.zip": lambda p: shutil.copy(os.path.join(FIXTURES, "made/zipcrypto.zip"), p)},
         None, ["-P", "secret", "crypt.zip"], 0, [], ["out/", "out/secret.txt", "out/target.txt"]),
        ("no password leaves no file",
         {"crypt.zip": lambda p: shutil.copy(os.path.join(FIXTURES, "made/zipcrypto.zip"), p)},
         None, ["crypt.zip"], 1,
         ["ARCHIVE: secret.txt: encrypted: needs a password", "ARCHIVE: target.txt: encrypted: needs a password"],
         ["out/"]),
    ]
    for title, archives, before, args, status, errors, after in rows:
        base = scratch()
        try:
            os.mkdir(os.path.join(base, "out"))
            os.mkdir(os.path.join(base, "outside"))
            for name, build in archives.items():
                build(os.path.join(base, name))
            if before:
                before(base)
            for name in archives:
                if os.path.exists(os.path.join(base, name)):
                    shutil.move(os.path.join(base, name), os.path.join(base, "archives-" + name))
            argv = ["-x", "-C", "out"] + ["archives-" + a if a in archives else
                                          a.replace("OUTSIDE", os.path.join(base, "outside")) for a in args]
            p = run(pcls, argv, cwd=base)
            err = p.stderr.decode("utf-8", "replace")
            got_tree = [t for t in tree(base) if not t.startswith("archives-") and t not in ("out/", "outside/")]
            want_tree = [t.replace("OUTSIDE", os.path.join(base, "outside")) for t in after if t != "out/"]
            want_err = "".join("pcls: %s\n" % e.replace("ARCHIVE", "archives-" + list(archives)[0])
                               .replace("a1.zip", "archives-a1.zip").replace("a2.zip", "archives-a2.zip")
                               for e in errors)
            # "outside" stays empty, whatever happened in "out".
            if p.returncode != status or got_tree != sorted(want_tree) or err != want_err \
                    or os.listdir(os.path.join(base, "outside")):
                failures.append("-x %s:\n  want %r %r\n       %r\n  got  %r %r\n       %r" %
                                (title, status, sorted(want_tree), want_err, p.returncode, got_tree, err))
        finally:
            shutil.rmtree(base)
    extract_fidelity(pcls)
    extract_interrupted(pcls)
    extract_full_disk(pcls)
    extract_round_trips(pcls)
    check_rows(pcls, [
        (["-x", "-t", "made/sample.zip"], 2, "", "pcls: -x cannot be used with -t\n" + USAGE),
        (["-x", "-l", "made/sample.zip"], 2, "", "pcls: -x cannot be used with -l\n" + USAGE),
        (["-x", "-f", "-k", "made/sample.zip"], 2, "", "pcls: -f and -k cannot be used together\n" + USAGE),
        (["-f", "made/sample.zip"], 2, "", "pcls: -f goes with -x\n" + USAGE),
        (["-C", "x", "made/sample.zip"], 2, "", "pcls: -C goes with -x\n" + USAGE),
        (["-x", "-C", "no-such-folder", "made/sample.zip"], 1, "", "pcls: no-such-folder: not found\n"),
        (["-x", "-C", "made/sample.zip", "made/sample.zip"], 1, "", "pcls: made/sample.zip: not a folder\n"),
    ])


def extract_fidelity(pcls):
    """Modes (permission bits only), times of files, folders and links."""
    base = scratch()
    try:
        arc = os.path.join(base, "modes.zip")
        with zipfile.ZipFile(arc, "w") as z:
            for name, mode, stamp in [("d/", 0o40700, (1999, 12, 31, 23, 59, 58)),
                                      ("d/setuid", 0o104755, (2002, 1, 1, 0, 0, 0)),
                                      ("d/plain", 0o100640, (2003, 6, 7, 8, 9, 10)),
                                      ("d/link", 0o120777, (2004, 1, 1, 0, 0, 0))]:
                info = zipfile.ZipInfo(name, date_time=stamp)
                info.create_system = 3
                info.external_attr = mode << 16
                z.writestr(info, b"plain" if name == "d/link" else b"data")
        out = os.path.join(base, "out")
        os.mkdir(out)
        p = run(pcls, ["-x", "-C", out, arc])
        st = {n: os.lstat(os.path.join(out, n)) for n in ["d", "d/setuid", "d/plain", "d/link"]}
        import calendar
        want_times = {"d": (1999, 12, 31, 23, 59, 58), "d/setuid": (2002, 1, 1, 0, 0, 0),
                      "d/plain": (2003, 6, 7, 8, 9, 10), "d/link": (2004, 1, 1, 0, 0, 0)}
        got = {n: (oct(s.st_mode & 0o7777), int(s.st_mtime)) for n, s in st.items()}
        want = {n: (oct(m), calendar.timegm(want_times[n] + (0, 0, 0)))
                for n, m in [("d", 0o700), ("d/setuid", 0o755), ("d/plain", 0o640), ("d/link", 0o777)]}
        if p.returncode != 0 or p.stderr or got != want or os.readlink(os.path.join(out, "d/link")) != "plain":
            failures.append("-x modes and times: want %r, got %r %r %r" % (want, p.returncode, p.stderr, got))
        # A DOS stamp of 0 (no date at all) is the DOS epoch's first day, in
        # local time (UTC here).
        zero = os.path.join(base, "zero.lzh")
        hostile_lzh(zero, [(b"zero.txt", b"z")])
        p = run(pcls, ["-x", "-C", out, zero])
        got = int(os.stat(os.path.join(out, "zero.txt")).st_mtime)
        if p.returncode != 0 or got != calendar.timegm((1980, 1, 1, 0, 0, 0, 0, 0, 0)):
            failures.append("-x of a zero DOS stamp: %r %r %r" % (p.returncode, p.stderr, got))
    finally:
        shutil.rmtree(base)


def extract_interrupted(pcls):
    """SIGINT or SIGTERM while a file is written: no temporary file is left,
    nothing under the entry's name, and pcls ends by the signal."""
    base = scratch()
    try:
        arc = os.path.join(base, "big.zip")
        with zipfile.ZipFile(arc, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
            with z.open("big", "w", force_zip64=True) as f:
                for _ in range(1024):
                    f.write(bytes(1 << 20))
        for sig in (signal.SIGINT, signal.SIGTERM):
            out = os.path.join(base, "out%d" % sig)
            os.mkdir(out)
            p = subprocess.Popen([pcls, "-x", "-C", out, arc], env=ENV, stderr=subprocess.PIPE)
            seen = False
            for _ in range(2000):
                if any(n.startswith(".pcls-") for n in os.listdir(out)):
                    seen = True
                    break
                subprocess.run(["sleep", "0.005"])
            p.send_signal(sig)
            p.communicate(timeout=60)
            if not seen or p.returncode != -sig or os.listdir(out):
                failures.append("-x stopped by %d: seen %r, status %r, left %r" % (sig, seen, p.returncode,
                                                                                   os.listdir(out)))
    finally:
        shutil.rmtree(base)


def extract_full_disk(pcls):
    """A full disk: the entry fails, its temporary file is removed, the
    others are extracted."""
    base = scratch()
    disk = os.path.join(base, "disk")
    os.mkdir(disk)
    try:
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk],
                                               capture_output=True).returncode != 0:
            print("note: -x on a full disk not tested (no tmpfs could be mounted)")
            return
        try:
            arc = os.path.join(base, "full.zip")
            with zipfile.ZipFile(arc, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("small", b"s" * 100)
                z.writestr("huge", os.urandom(256 * 1024))
                z.writestr("after", b"a" * 100)
            p = run(pcls, ["-x", "-C", disk, arc])
            want = "pcls: %s: huge: no space left on device\n" % arc
            if p.returncode != 1 or p.stderr.decode() != want or sorted(os.listdir(disk)) != ["after", "small"]:
                failures.append("-x on a full disk: %r %r %r" % (p.returncode, p.stderr, os.listdir(disk)))
        finally:
            subprocess.run(["umount", disk])
    finally:
        shutil.rmtree(base)


def extract_round_trips(pcls):
    """The same files, byte for byte, as the archivers' own extraction (lhasa
    gives DOS names in lower case: the names are compared without case)."""
    peers = [("made/tree.zip", ["unzip", "-q"]), ("made/sample.zip", ["unzip", "-q"]),
             ("made/names.zip", ["unzip", "-q"]), ("made/longpath.zip", ["unzip", "-q"]),
             ("made/sample1.lzh", ["lhasa", "xq"]), ("made/level2.lzh", ["lhasa", "xq"]),
             ("made/sample.arj", ["arj", "x", "-y"])]
    # The general extractors, on a folder tree and on LZH and ARJ archives.
    for archive in ("made/tree.zip", "made/names.zip", "made/level2.lzh", "made/sample.arj"):
        peers += [(archive, ["7zz", "x", "-y", "-bso0", "-bsp0"]), (archive, ["unar", "-q", "-D"])]
        if not archive.endswith(".arj"):
            peers.append((archive, ["bsdtar", "-xf"]))
    for archive, command in peers:
        if not shutil.which(command[0]):
            print("note: -x of %s not compared (%s not installed)" % (archive, command[0]))
            continue
        base = scratch()
        try:
            ours, theirs = os.path.join(base, "ours"), os.path.join(base, "theirs")
            os.mkdir(ours)
            os.mkdir(theirs)
            p = run(pcls, ["-x", "-C", ours, os.path.join(FIXTURES, archive)])
            subprocess.run(command + [os.path.join(FIXTURES, archive)], cwd=theirs, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60)
            a, b = tree(ours), tree(theirs)
            fold = command[0] == "lhasa"
            if fold:
                b = {n.lower(): n for n in b}
                pairs = [(n, b.get(n.lower())) for n in a]
            else:
                pairs = [(n, n if n in b else None) for n in a]
            same = len(a) == len(b) and all(
                t is not None and (n.endswith("/") or
                                   open(os.path.join(ours, n), "rb").read() == open(os.path.join(theirs, t), "rb").read())
                for n, t in pairs)
            if p.returncode != 0 or not same or not a:
                failures.append("-x %s differs from %s: %r %r\n  %r\n  %r" % (archive, command[0], p.returncode,
                                                                               p.stderr, a, b))
        finally:
            shutil.rmtree(base)


GROUPS = {"names": names, "data": data, "long": long_format, "json": json_lines, "globs": globs, "unicode": unicode,
          "writers": writers,
          "hidden": hidden, "odd_strings": odd_strings, "exact": exact, "nul": nul, "output": output,
          "content": content, "errors": errors, "usage": usage, "terminal": terminal, "extract": extract}


def main():
    pcls, group = os.path.abspath(sys.argv[1]), sys.argv[2]
    GROUPS[group](pcls)
    for f in failures:
        print("FAIL:", f)
    print("%s: %s" % (group, "ok" if not failures else "%d failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
