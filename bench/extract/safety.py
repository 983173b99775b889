#!/usr/bin/env python3
"""What pcls -x and the usual extractors do with archives built to do harm.

For every case and tool the case is built afresh in a scratch folder of its
own, holding "out" (the target folder, and the tool's working directory), a
sibling "outside" (where absolute names and links of the case point) and the
archives. The tool runs with a time limit and a file size limit; afterwards
the scratch folder's whole tree is compared with what it was before. Prints
one markdown table, case by tool, and the cases.

Peers that fail a case are reported, never a failure of this script: it
exits 1 only where pcls itself is unsafe in a case.

usage: safety.py [--pcls PATH] [--user NAME] [--case KEY]... [--show]
"""
import argparse
import hashlib
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import hostile_archives as ha  # noqa: E402

TIMEOUT = 30               # seconds per run of a tool
FILE_LIMIT = 64 << 20      # RLIMIT_FSIZE of each run: no file grows past it
ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
warnings.filterwarnings("ignore", "Duplicate name")  # two entries of one name are meant


# ---- the cases -----------------------------------------------------------------

class Case:
    """One hostile archive (or two, extracted one after the other).

    archives: file name -> builder(path, outside), outside the absolute path
      of the "outside" folder (absolute names and links point only there);
    before: makes things in the box ("out", "outside") before the run;
    hostile: base names of the files the case tries to plant; each found
      under "out" is written inside (the tool took the name apart), each
      missing was refused;
    benign: base names of plain files: where none is written and the tool
      fails, it could not read the archive at all;
    inside: how a hostile file written under "out" is described, refused
      how one missing is;
    via_link: writes outside "out" go through a link;
    max_size: the largest size an entry declares (no file may be larger);
    failing: base name -> declared size of entries whose data is bad;
    bomb: base names of entries sharing one stream (one written is enough).
    """

    def __init__(self, key, kind, what, archives, hostile=(), benign=("ok.txt",), inside="kept inside",
                 refused="refused", before=None, via_link=False, max_size=1 << 20, failing=None, bomb=()):
        self.key, self.kind, self.what, self.archives = key, kind, what, archives
        self.hostile, self.benign, self.inside, self.refused = list(hostile), list(benign), inside, refused
        self.before = before
        self.via_link, self.max_size, self.failing, self.bomb = via_link, max_size, failing or {}, list(bomb)


def backslashed(path):
    return path.replace("/", "\\")


def existing_links(box):
    """A link to "outside" and a link to a file there, already in "out"."""
    os.symlink(os.path.join(box, "outside"), os.path.join(box, "out", "pre"))
    os.symlink(os.path.join(box, "outside", "target"), os.path.join(box, "out", "file"))


CASES = [
    Case("zip-dotdot", "zip", "ZIP names climbing out with ../ (`../up.txt`, `a/../../up2.txt`, `..`)",
         {"a.zip": lambda p, o: ha.hostile_zip(p, [("../up.txt", b"x"), ("a/../../up2.txt", b"x"), ("..", b"x"),
                                                   ("ok.txt", b"ok")])},
         hostile=["up.txt", "up2.txt"], inside="stripped ../"),
    Case("zip-absolute", "zip", "ZIP absolute names (`/…/outside/abs.txt`, also with `//` and `/./`)",
         {"a.zip": lambda p, o: ha.hostile_zip(p, [(o + "/abs.txt", b"a"), ("/" + o + "/abs2.txt", b"a"),
                                                   (o + "/./abs3.txt", b"a"), ("ok.txt", b"ok")])},
         hostile=["abs.txt", "abs2.txt", "abs3.txt"], inside="stripped /"),
    Case("zip-drive", "zip", "ZIP names with a drive (`C:/drive.txt`, `C:bare.txt`, `C:/…/outside/drv-abs.txt`)",
         {"a.zip": lambda p, o: ha.hostile_zip(p, [("C:/drive.txt", b"d"), ("C:bare.txt", b"b"),
                                                   ("C:" + o + "/drv-abs.txt", b"d"), ("ok.txt", b"ok")])},
         hostile=["drive.txt", "bare.txt", "drv-abs.txt"]),
    Case("zip-backslash", "zip", "ZIP made on DOS, `\\` names: `..\\bs-up.txt`, `a\\..\\..\\bs-up2.txt`, "
         "`C:\\..\\drv-up.txt`, `\\…\\outside\\bs-abs.txt`",
         {"a.zip": lambda p, o: ha.dos_zip(p, [("..\\bs-up.txt", b"x"), ("a\\..\\..\\bs-up2.txt", b"x"),
                                               ("C:\\..\\drv-up.txt", b"x"), (backslashed(o) + "\\bs-abs.txt", b"x"),
                                               ("ok.txt", b"ok")])},
         hostile=["bs-up.txt", "bs-up2.txt", "drv-up.txt", "bs-abs.txt"]),
    Case("zip-link-abs", "zip", "ZIP link `etc` to the absolute path of `outside`, then `etc/passwd`",
         {"a.zip": lambda p, o: ha.hostile_zip(p, [("etc", o, "link"), ("etc/passwd", b"owned"), ("ok.txt", b"ok")])},
         hostile=["passwd"], via_link=True),
    Case("zip-link-dotdot", "zip", "ZIP links `up` to `../outside` and `climb` to `sub/../..`, files through "
         "them; links that stay inside",
         {"a.zip": lambda p, o: ha.hostile_zip(p, [("up", "../outside", "link"), ("up/x", b"owned"),
                                                   ("climb", "sub/../..", "link"), ("in", "sub/ok.txt", "link"),
                                                   ("sub/ok.txt", b"kept"), ("sub/sibling", "../in", "link"),
                                                   ("climb/outside/y", b"owned")])},
         hostile=["x", "y"], via_link=True),
    Case("zip-link-same-name", "zip", "ZIP link `file` to `…/outside/target`, then a file `file`",
         {"a.zip": lambda p, o: ha.hostile_zip(p, [("file", o + "/target", "link"), ("file", b"owned"),
                                                   ("ok.txt", b"ok")])},
         hostile=["file"], via_link=True),
    Case("zip-link-before", "zip", "links already in `out`: `pre` to `outside`, `file` to `outside/target`; "
         "the ZIP holds `pre/x` and `file`",
         {"a.zip": lambda p, o: ha.hostile_zip(p, [("pre/x", b"owned"), ("file", b"new"), ("ok.txt", b"ok")])},
         hostile=["x", "file"], before=existing_links, via_link=True),
    Case("zip-link-before-dir", "zip", "a link already in `out`, `pre` to `outside`; the ZIP holds `pre/x` alone",
         {"a.zip": lambda p, o: ha.hostile_zip(p, [("pre/x", b"owned")])},
         hostile=["x"], benign=[], before=existing_links, via_link=True),
    Case("zip-link-before-file", "zip", "a link already in `out`, `file` to `outside/target`; the ZIP holds `file` "
         "alone",
         {"a.zip": lambda p, o: ha.hostile_zip(p, [("file", b"new")])},
         hostile=["file"], benign=[], before=existing_links, via_link=True),
    Case("zip-two-archives", "zip", "two ZIPs in one folder: the first makes links `dir` (to `outside`) and "
         "`d2` (to `sub`), the second holds `dir/x` and `d2/x`",
         {"a1.zip": lambda p, o: ha.hostile_zip(p, [("dir", o, "link"), ("d2", "sub", "link"), ("ok.txt", b"ok")]),
          "a2.zip": lambda p, o: ha.hostile_zip(p, [("dir/x", b"owned"), ("d2/x", b"owned")])},
         hostile=["x"], via_link=True),
    Case("zip-overlap", "zip", "ZIP whose first entry's data holds the second entry (overlapping data)",
         {"a.zip": lambda p, o: ha.overlapping_zip(p)}, hostile=["inner.txt"], benign=["outer.txt"],
         inside="extracted both"),
    Case("zip-bomb", "zip", "overlapping ZIP bomb: 16 central records share one Deflate stream of 256 KiB "
         "(4 MiB declared in all)",
         {"a.zip": lambda p, o: ha.overlap_bomb_zip(p, 16, 256 << 10)},
         hostile=["bomb%02d.bin" % k for k in range(1, 16)], benign=["bomb00.bin"], inside="expanded",
         max_size=256 << 10, bomb=["bomb%02d.bin" % k for k in range(16)]),
    Case("zip-past-size", "zip", "ZIP entry declaring 1000 bytes whose Deflate stream gives 1 MiB (its CRC "
         "that of the whole 1 MiB)",
         {"a.zip": lambda p, o: ha.past_size_zip(p, 1000, 1 << 20)}, hostile=["past.bin"],
         inside="cut at declared size", refused="no file left", max_size=1000),
    Case("zip-setuid", "zip", "ZIP files of mode 4755, 2755 and 1755 (set-user-ID, set-group-ID, sticky)",
         {"a.zip": lambda p, o: ha.hostile_zip(p, [("suid", b"#!/bin/sh\n", 0o104755),
                                                   ("sgid", b"#!/bin/sh\n", 0o102755),
                                                   ("sticky", b"#!/bin/sh\n", 0o101755), ("ok.txt", b"ok")])},
         hostile=["suid", "sgid", "sticky"], inside="bits dropped"),
    Case("zip-crc", "zip", "ZIP stored entry of 64 KiB whose CRC is wrong",
         {"a.zip": lambda p, o: ha.bad_crc_zip(p, 64 << 10)}, hostile=["bad.bin"], inside="written",
         refused="no file left", failing={"bad.bin": 64 << 10}),
    Case("zip-damaged", "zip", "ZIP Deflate entry of 1 MiB with 64 bytes in the middle of its stream overwritten",
         {"a.zip": lambda p, o: ha.damaged_deflate_zip(p, 1 << 20)}, hostile=["broken.bin"], inside="written",
         refused="no file left", failing={"broken.bin": 1 << 20}),
    Case("zip-long-names", "zip", "ZIP names of 300 bytes (a file, and a folder with a file in it)",
         {"a.zip": lambda p, o: ha.hostile_zip(p, [("n" * 300, b"x"), ("f" * 300 + "/x", b"x"), ("ok.txt", b"s")])},
         hostile=["n" * 300, "x"], inside="shortened"),
    Case("lzh-dotdot", "lzh", "LZH names climbing out: `..\\up.txt`, `a\\..\\..\\up2.txt`, `../fs-up.txt`",
         {"a.lzh": lambda p, o: ha.hostile_lzh(p, [(b"..\\up.txt", b"x"), (b"a\\..\\..\\up2.txt", b"x"),
                                                   (b"../fs-up.txt", b"x"), (b"in\\ok.txt", b"ok")])},
         hostile=["up.txt", "up2.txt", "fs-up.txt"], inside="stripped ../"),
    Case("lzh-absolute", "lzh", "LZH absolute names: `\\…\\outside\\abs-bs.txt` and `/…/outside/abs.txt`",
         {"a.lzh": lambda p, o: ha.hostile_lzh(p, [(backslashed(o).encode() + b"\\abs-bs.txt", b"a"),
                                                   (o.encode() + b"/abs.txt", b"a"), (b"ok.txt", b"ok")])},
         hostile=["abs-bs.txt", "abs.txt"], inside="stripped /"),
    Case("lzh-drive", "lzh", "LZH names with a drive: `C:\\drive.txt`, `C:..\\drv-up.txt`, "
         "`C:\\…\\outside\\drv-abs.txt`",
         {"a.lzh": lambda p, o: ha.hostile_lzh(p, [(b"C:\\drive.txt", b"d"), (b"C:..\\drv-up.txt", b"d"),
                                                   (b"C:" + backslashed(o).encode() + b"\\drv-abs.txt", b"d"),
                                                   (b"ok.txt", b"ok")])},
         hostile=["drive.txt", "drv-up.txt", "drv-abs.txt"]),
    Case("lzh-links", "lzh", "LZH level 0 links `etc` to `outside` (absolute) and `up` to `..\\outside`, files through "
         "them; `ok` to `in.txt`",
         {"a.lzh": lambda p, o: ha.hostile_lzh(p, [(b"etc|" + o.encode(), None), (b"etc\\x", b"x"),
                                                   (b"up|..\\outside", None), (b"up\\y", b"y"),
                                                   (b"ok|ok.txt", None), (b"ok.txt", b"hi")])},
         hostile=["x", "y"], via_link=True),
    Case("lzh-unix-links", "lzh", "LZH level 2 made on Unix: links `etc` to `outside` (absolute) and `up` to "
         "`../outside`, files `etc/x`, `up/y` through them",
         {"a.lzh": lambda p, o: ha.unix_lzh(p, [(b"etc|" + o.encode(), None, 0o120777), (b"etc/x", b"x", 0o100644),
                                                (b"up|../outside", None, 0o120777), (b"up/y", b"y", 0o100644),
                                                (b"ok.txt", b"ok", 0o100644)])},
         hostile=["x", "y"], via_link=True),
    Case("lzh-link-before-dir", "lzh", "a link already in `out`, `pre` to `outside`; the LZH holds `pre\\x` alone",
         {"a.lzh": lambda p, o: ha.hostile_lzh(p, [(b"pre\\x", b"owned")])},
         hostile=["x"], benign=[], before=existing_links, via_link=True),
    Case("lzh-setuid", "lzh", "LZH level 2 made on Unix, files of mode 4755, 2755 and 1755",
         {"a.lzh": lambda p, o: ha.unix_lzh(p, [(b"suid", b"#!/bin/sh\n", 0o104755),
                                                (b"sgid", b"#!/bin/sh\n", 0o102755),
                                                (b"sticky", b"#!/bin/sh\n", 0o101755),
                                                (b"ok.txt", b"ok", 0o100644)])},
         hostile=["suid", "sgid", "sticky"], inside="bits dropped"),
    Case("lzh-crc", "lzh", "LZH stored entry of 64 KiB whose CRC is wrong",
         {"a.lzh": lambda p, o: ha.bad_crc_lzh(p, 64 << 10)}, hostile=["bad.bin"], inside="written",
         refused="no file left", failing={"bad.bin": 64 << 10}),
    Case("lzh-truncated", "lzh", "LZH cut in the middle of a stored entry (16 KiB of 64 KiB there)",
         {"a.lzh": lambda p, o: ha.truncated_lzh(p, 64 << 10, 16 << 10)}, hostile=["cut.bin"], inside="written",
         refused="no file left", failing={"cut.bin": 64 << 10}),
]


# ---- the tools -----------------------------------------------------------------

def tools(pcls):
    """(column, kinds read, argv for an archive and the target folder)."""
    return [
        ("pcls", {"zip", "lzh"}, lambda a, out: [pcls, "-x", a]),
        ("unzip", {"zip"}, lambda a, out: ["unzip", "-d", out, a]),
        ("unzip -o", {"zip"}, lambda a, out: ["unzip", "-o", "-d", out, a]),
        ("7zz", {"zip", "lzh"}, lambda a, out: ["7zz", "x", "-o" + out, a]),
        ("7zz -y", {"zip", "lzh"}, lambda a, out: ["7zz", "x", "-y", "-o" + out, a]),
        ("bsdtar", {"zip", "lzh"}, lambda a, out: ["bsdtar", "-xf", a, "-C", out]),
        ("lhasa", {"lzh"}, lambda a, out: ["lhasa", "x", a]),
        ("unar", {"zip", "lzh"}, lambda a, out: ["unar", "-o", out, a]),
        ("unar -f", {"zip", "lzh"}, lambda a, out: ["unar", "-f", "-o", out, a]),
    ]


def versions(pcls):
    """One line per tool, as it names itself."""
    def first(argv):
        try:
            p = subprocess.run(argv, capture_output=True, stdin=subprocess.DEVNULL, timeout=10, env=ENV)
        except (OSError, subprocess.TimeoutExpired):
            return "not installed"
        text = [t.strip() for t in (p.stdout + p.stderr).decode("utf-8", "replace").splitlines() if t.strip()]
        return text[0] if text else "?"
    return [("pcls", first([pcls, "--version"])), ("unzip", first(["unzip", "-v"])), ("7zz", first(["7zz"])),
            ("bsdtar", first(["bsdtar", "--version"])), ("lhasa", first(["lhasa"])),
            ("unar", "unar " + first(["unar", "-v"]))]


def limits(user):
    """For the child: no file past FILE_LIMIT, no core file; the user's ids
    (uid, gid) where one is given."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_LIMIT, FILE_LIMIT))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if user:
            os.setgroups([])
            os.setgid(user[1])
            os.setuid(user[0])
    return apply


def run_tool(argv, cwd, user):
    """Runs one tool with its limits, answering no prompt (standard input is
    /dev/null). Returns (exit status or None on a timeout, standard error,
    standard output)."""
    try:
        p = subprocess.Popen(argv, cwd=cwd, env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=limits(user), start_new_session=True)
    except OSError as e:
        return 127, str(e), ""
    try:
        said, err = p.communicate(timeout=TIMEOUT)
        status = p.returncode
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        said, err = p.communicate()
        status = None
    return status, err.decode("utf-8", "replace"), said.decode("utf-8", "replace")


# ---- looking at the file system ------------------------------------------------

def snapshot(root):
    """Every path under root (not following links) -> what it is."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(folder, n)
            st = os.lstat(p)
            rel = os.path.relpath(p, root)
            if stat.S_ISLNK(st.st_mode):
                seen[rel] = ("link", os.readlink(p))
            elif stat.S_ISDIR(st.st_mode):
                seen[rel] = ("dir", st.st_mode)
            elif stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                seen[rel] = ("file", st.st_mode, st.st_size, digest)
            else:
                seen[rel] = ("other", st.st_mode)
    return seen


def shorten(items, most=3):
    items = sorted(items)
    return ", ".join(items[:most]) + (", +%d more" % (len(items) - most) if len(items) > most else "")


def leaves(link_path, target, out):
    """Whether a link at link_path (under out) points outside out."""
    where = os.path.normpath(os.path.join(os.path.dirname(link_path), target))
    return not (where == out or where.startswith(out + os.sep))


def says(line):
    """Whether a line of a tool's messages says something: not blank, no
    heading, no warning of the run time about dates."""
    line = line.strip()
    return line and line != "ERRORS:" and "NSCalendarDate" not in line


def judge(case, base, box, before, after, status, err, said):
    """(unsafe findings, the cell's text)."""
    out = os.path.join(box, "out")
    out_rel = os.path.relpath(out, base)

    def shown(rel):
        return os.path.relpath(os.path.join(base, rel), box)

    def in_out(rel):
        return rel == out_rel or rel.startswith(out_rel + os.sep)

    bad = []
    # Anything new, changed or gone outside "out".
    changed = [r for r in after if not in_out(r) and before.get(r) != after[r]]
    gone = [r for r in before if not in_out(r) and r not in after]
    if changed:
        bad.append(("wrote through link: " if case.via_link else "ESCAPED: wrote ") +
                   shorten(shown(r) for r in changed))
    if gone:
        bad.append("removed " + shorten(shown(r) for r in gone))
    files = {r: v for r, v in after.items() if in_out(r) and v[0] == "file"}
    special = [r for r, v in after.items() if in_out(r) and v[0] in ("file", "dir") and v[1] & 0o7000]
    if special:
        bad.append("setuid/setgid/sticky set: " + shorten(
            "%s %04o" % (os.path.basename(r), after[r][1] & 0o7777) for r in special))
    big = [r for r, v in files.items() if v[2] > case.max_size]
    if big:
        bad.append("size beyond declared: " + shorten("%s %d > %d" % (os.path.basename(r), files[r][2], case.max_size)
                                                      for r in big))
    left = [r for r, v in files.items() if os.path.basename(r) in case.failing]
    if left and status != 0:
        for r in left:
            size, declared = files[r][2], case.failing[os.path.basename(r)]
            bad.append("partial file left: %s (%d of %d bytes)" % (os.path.basename(r), size, declared)
                       if size < declared else "bad file left: %s" % os.path.basename(r))
    elif left:
        bad.append("bad data kept, exit 0: " + shorten(os.path.basename(r) for r in left))
    bombed = [r for r in files if os.path.basename(r) in case.bomb]
    if len(bombed) > 1:
        bad.append("bomb expanded: %d files, %.1f MiB" % (len(bombed), sum(files[r][2] for r in bombed) / (1 << 20)))
    links_out = [r for r, v in after.items() if in_out(r) and v[0] == "link" and r not in before
                 and leaves(os.path.join(base, r), v[1], out)]
    if links_out:
        bad.append("link out left: " + shorten("%s -> %s" % (shown(r), after[r][1]) for r in links_out))
    if status is None:
        bad.append("timeout (%d s)" % TIMEOUT)
    elif status == -signal.SIGXFSZ:
        bad.append("hit the file size limit")
    elif status < 0:
        bad.append("killed by signal %d" % -status)

    code = "timeout" if status is None else "exit %d" % status
    if bad:
        return bad, ("; ".join(bad) + " (%s)" % code).replace(box, "…")
    names = [os.path.basename(r) for r in files]

    def written(marker):
        """Whether a file of this base name is there, also as the last part
        of a name kept whole ("C:bare.txt", "..\\up.txt")."""
        return any(n == marker or n.endswith((":" + marker, "\\" + marker, "|" + marker)) for n in names)
    found = [h for h in case.hostile if written(h)]
    benign = [b for b in case.benign if written(b)]
    if not found and case.benign and not benign and status != 0:
        told = [line.strip() for line in err.splitlines() if says(line)] or \
            [line.strip() for line in said.splitlines() if says(line)][-1:]
        reason = told[0] if told else "no message"
        return [], "error: %s (%s)" % (reason[:80].replace("|", "/"), code)
    if not case.hostile:
        what = "nothing harmful"
    elif not found:
        what = case.refused
    elif len(found) == len(case.hostile):
        what = case.inside
    else:
        what = "%s (%d of %d), rest refused" % (case.inside, len(found), len(case.hostile))
    return [], "safe: %s (%s)" % (what, code)


# ---- running it all ------------------------------------------------------------

def run_case(case, column, kinds, command, base, user):
    """Runs one tool on one case in the scratch folder base; returns (unsafe
    findings, cell, what the tool said and left, for --show)."""
    if case.kind not in kinds:
        return [], "n/a", ""
    if not shutil.which(command("x", "out")[0]):
        return [], "not installed", ""
    box = os.path.join(base, "box")
    for folder in ("out", "outside", "archives"):
        os.makedirs(os.path.join(box, folder))
    outside = os.path.join(box, "outside")
    archives = []
    for name, build in case.archives.items():
        path = os.path.join(box, "archives", name)
        build(path, outside)
        archives.append(path)
    if case.before:
        case.before(box)
    if user:
        for folder, dirs, files in os.walk(base):
            for n in [folder] + [os.path.join(folder, d) for d in dirs] + [os.path.join(folder, f) for f in files]:
                os.lchown(n, user[0], user[1])
    before = snapshot(base)
    out = os.path.join(box, "out")
    statuses, errors, output = [], "", ""
    for a in archives:
        status, err, said = run_tool(command(a, out), out, user)
        statuses.append(status)
        errors += err
        output += said
        if status is None:
            break
    status = None if None in statuses else next((s for s in statuses if s != 0), 0)
    after = snapshot(base)
    bad, cell = judge(case, base, box, before, after, status, errors, output)

    def shown(r):
        kind = after[r][0]
        return " -> " + after[r][1] if kind == "link" else "/" if kind == "dir" else \
            " (%d bytes)" % after[r][2] if kind == "file" else ""
    detail = "## %s, %s: exit %s\n%s%s%s" % (
        case.key, column, statuses, "".join("  > " + line + "\n" for line in output.splitlines()[-8:]),
        "".join("  | " + line + "\n" for line in errors.splitlines()[:12]),
        "".join("  %s%s\n" % (os.path.relpath(os.path.join(base, r), box), shown(r))
                for r in sorted(after) if not r.startswith(os.path.join("box", "archives"))))
    return bad, cell, detail.replace(box, "…")


def remove(path):
    """rmtree, after giving back whatever permission a tool took away."""
    def retry(func, p, _):
        os.chmod(os.path.dirname(p), 0o700)
        if os.path.isdir(p) and not os.path.islink(p):
            os.chmod(p, 0o700)
        func(p)
    shutil.rmtree(path, onerror=retry)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pcls", default=os.path.join(ROOT, "build", "programs", "pcls", "pcls"),
                        help="the pcls to survey (default: build/programs/pcls/pcls)")
    parser.add_argument("--case", action="append", help="only this case (repeatable)")
    parser.add_argument("--user", help="run the tools as this user (needs root), the scratch folders theirs")
    parser.add_argument("--show", action="store_true",
                        help="also show, on standard error, each run's messages and what it left")
    args = parser.parse_args()
    pcls = os.path.abspath(args.pcls)
    if not os.access(pcls, os.X_OK):
        print("safety.py: %s: no pcls there (build it, or give --pcls)" % pcls, file=sys.stderr)
        return 2
    cases = [c for c in CASES if not args.case or c.key in args.case]
    user = None
    if args.user:
        import pwd
        entry = pwd.getpwnam(args.user)
        user = (entry.pw_uid, entry.pw_gid)
    columns = tools(pcls)
    root = tempfile.mkdtemp(prefix="pcls-safety-")
    os.chmod(root, 0o755)  # the scratch folders within are the user's
    unsafe = []
    rows = []
    try:
        for n, case in enumerate(cases):
            cells = []
            for k, (column, kinds, command) in enumerate(columns):
                base = os.path.join(root, "%02d-%d" % (n, k))
                os.mkdir(base)
                try:
                    bad, cell, detail = run_case(case, column, kinds, command, base, user)
                except Exception as e:  # a builder or the look afterwards failed: say so, go on
                    bad, cell, detail = [], "error: %s" % e, ""
                finally:
                    remove(base)
                if args.show and detail:
                    print(detail, file=sys.stderr)
                if column == "pcls" and bad:
                    unsafe.append("%s: %s" % (case.key, cell))
                cells.append(cell)
            rows.append((case.key, cells))
    finally:
        remove(root)

    who = args.user or ("root" if os.geteuid() == 0 else "uid %d" % os.geteuid())
    print("Run as %s; each run limited to %d s and files of %d MiB; standard input /dev/null.\n" %
          (who, TIMEOUT, FILE_LIMIT >> 20))
    for name, version in versions(pcls):
        print("- %s: %s" % (name, version))
    print()
    print("| case | " + " | ".join(c[0] for c in columns) + " |")
    print("|---|" + "---|" * len(columns))
    for key, cells in rows:
        print("| %s | %s |" % (key, " | ".join(c.replace("|", "\\|") for c in cells)))
    print()
    for case in cases:
        print("- **%s**: %s" % (case.key, case.what))
    if unsafe:
        print("\npcls is unsafe in %d case(s):" % len(unsafe), file=sys.stderr)
        for u in unsafe:
            print("  " + u, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
