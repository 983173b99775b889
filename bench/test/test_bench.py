#!/usr/bin/env python3
"""Time pcls's test of archives' data (pcls -t) against the peers' tests.

Makes realistic archives once with the real archivers (a source tree copied
from the system's headers, a few large media files, each packed with every
method zip, 7zz, arj and jlha write, and a small ARC archive), keeps them in
a cache directory, then for each archive times pcls -t -j1, pcls -t with its
default threads and every peer that tests the format, warm and cold, side by
side, and measures pcls's peak memory.  Prints figures only: it never fails
on time.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
LISTER = HERE.parent / "lister"
sys.path.insert(0, str(LISTER))
# The lister benchmark's timing, peak-memory and page-dropping helpers.
import lister_bench as lb  # noqa: E402

GOAL_J1 = 1.0       # pcls -t -j1 at most the fastest peer's time
GOAL_DEFAULT = 0.5  # pcls -t (all processors) at most half of it...
GOAL_DEFAULT_MIN_ENTRIES = 4  # ...on archives of several entries
GOAL_RSS_MB = 64    # peak memory on the Deflate archives
MB = 1 << 20


# --------------------------------------------------------------------------
# Inputs

# Full size and --quick size of each input, in bytes.
SIZES = {"src": (64 * MB, 3 * MB), "media": (96 * MB, 4 * MB), "arc": (4 * MB, 1 * MB)}
SOURCE_ROOTS = ["/usr/include", "/usr/share/perl", "/usr/lib/python3"]
LOCALE_ROOT = "/usr/share/locale"
DOC_ROOT = "/usr/share/doc"


def walk_files(root):
    """Regular files under ROOT (no links), in a fixed order."""
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            p = os.path.join(folder, name)
            if os.path.isfile(p) and not os.path.islink(p):
                yield Path(p)


def gather(roots, cap):
    """Files from ROOTS, in order, up to CAP bytes in all: [(root, path)]."""
    out, total = [], 0
    for root in roots:
        if not os.path.isdir(root):
            continue
        for p in walk_files(root):
            try:
                size = p.stat().st_size
            except OSError:
                continue
            if total + size > cap:
                if total >= cap * 0.95:
                    return out
                continue
            out.append((root, p))
            total += size
    return out


def write_source(dest, cap):
    """A source tree: headers and library sources copied from the system,
    each root under a folder of its own in source-tree/."""
    root = dest / "source-tree"
    n = 0
    for base, p in gather(SOURCE_ROOTS, cap):
        target = root / Path(base).name / p.relative_to(base)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(p, target)
        n += 1
    if not n:
        raise RuntimeError("no source files found under %s" % ", ".join(SOURCE_ROOTS))
    return root


def concatenated(roots, cap):
    """Up to CAP bytes of the files under ROOTS, one after the other."""
    parts, total = [], 0
    for root in roots:
        if not os.path.isdir(root):
            continue
        for p in walk_files(root):
            try:
                data = p.read_bytes()
            except OSError:
                continue
            parts.append(data[:cap - total])
            total += len(parts[-1])
            if total >= cap:
                return b"".join(parts)
    return b"".join(parts)


def jpeg_like(rng, size):
    """Bytes that start as a JPEG file does and then do not compress."""
    head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    return head + rng.randbytes(size - len(head) - 2) + b"\xff\xd9"


def write_media(dest, cap):
    """A few large files: a quarter compressible message catalogues, a quarter
    documentation (text with gzip files in it), half photos and a video whose
    bytes do not compress."""
    root = dest / "media-files"
    root.mkdir(parents=True)
    q = cap // 4
    rng = random.Random(20240102)
    catalogues = concatenated([LOCALE_ROOT], q)
    docs = concatenated([DOC_ROOT], q)
    # Where the system has little of either, text of our own stands in.
    for name, data in (("messages.mo", catalogues), ("manuals.txt", docs)):
        if len(data) < q:
            words = [b"archive", b"header", b"method", b"entry", b"window", b"table",
                     b"length", b"offset", b"block", b"stream", b"checksum", b"folder"]
            filler = bytearray(data)
            while len(filler) < q:
                filler += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
            data = bytes(filler[:q])
        (root / name).write_bytes(data)
    for i in range(4):
        (root / ("photo-%02d.jpg" % (i + 1))).write_bytes(jpeg_like(rng, q // 4))
    (root / "holiday.mp4").write_bytes(rng.randbytes(q))
    return root


def write_arc_input(dest, cap):
    """A flat folder of source files under unique upper-case 8.3 names (arc
    takes no folders) and one small photo."""
    root = dest / "arc-files"
    root.mkdir(parents=True)
    used = set()
    rng = random.Random(7)
    photo = jpeg_like(rng, cap // 8)
    for i, (_, p) in enumerate(gather(SOURCE_ROOTS, cap - len(photo))):
        stem = "".join(c for c in p.stem.upper() if c.isalnum())[:4] or "FILE"
        ext = "".join(c for c in p.suffix.upper() if c.isalnum())[:3]
        name = "%s%04d" % (stem, i) + ("." + ext if ext else "")
        if name in used:
            continue
        used.add(name)
        shutil.copyfile(p, root / name)
    (root / "PHOTO.JPG").write_bytes(photo)
    return root


INPUTS = {"src": write_source, "media": write_media, "arc": write_arc_input}


def ensure_input(kind, cache, quick):
    """The folder that holds input KIND's root folder, written when missing.
    Returns (folder, root folder's name)."""
    size = SIZES[kind][1 if quick else 0]
    base = cache / "inputs" / kind
    done = cache / "inputs" / (kind + ".done")
    if done.exists():
        return base, done.read_text().split()[0]
    shutil.rmtree(base, ignore_errors=True)
    base.mkdir(parents=True)
    print("writing the %s input (%d MB)..." % (kind, size // MB), flush=True)
    root = INPUTS[kind](base, size)
    files = [p for p in root.rglob("*") if p.is_file()]
    done.write_text("%s %d files %d bytes\n" % (root.name, len(files),
                                                  sum(p.stat().st_size for p in files)))
    return base, root.name


# --------------------------------------------------------------------------
# Archives

@dataclass
class Archive:
    key: str
    input: str          # src, media, arc
    kind: str           # zip, arj, lzh, arc
    tool: str           # the program that writes it
    argv: list          # the command, with OUT for the archive and ROOT for the input
    made_with: str
    deflate: bool = False   # a Deflate archive: the memory goal applies

    @property
    def file(self):
        return self.key + "." + self.kind


def _archives():
    out = []
    for inp in ("src", "media"):
        zips = [
            ("zip-6", ["zip", "-r", "-q", "OUT", "ROOT"], "zip (deflate -6)", True),
            ("zip-9", ["zip", "-r", "-q", "-9", "OUT", "ROOT"], "zip -9", True),
            ("zip-bzip2", ["zip", "-r", "-q", "-Z", "bzip2", "OUT", "ROOT"], "zip -Z bzip2", False),
            ("zip-0", ["zip", "-r", "-q", "-0", "OUT", "ROOT"], "zip -0 (stored)", False),
        ]
        for key, argv, made, defl in zips:
            out.append(Archive("%s-%s" % (inp, key), inp, "zip", "zip", argv, made, defl))
        for key, opts, defl in (("deflate", ["-mm=Deflate"], True),
                                ("deflate64", ["-mm=Deflate64"], False),
                                ("bzip2", ["-mm=BZip2"], False),
                                ("lzma", ["-mm=LZMA"], False),
                                ("ppmd", ["-mm=PPMd"], False),
                                ("deflate-mx1", ["-mm=Deflate", "-mx=1"], True)):
            out.append(Archive("%s-7z-%s" % (inp, key), inp, "zip", "7zz",
                               ["7zz", "a", "-tzip", "-bd", "-bso0", "-y"] + opts
                               + ["OUT", "ROOT"], "7zz -tzip " + " ".join(opts), defl))
        for m in (1, 2, 3, 4):
            out.append(Archive("%s-arj-m%d" % (inp, m), inp, "arj", "arj",
                               ["arj", "a", "-r", "-y", "-m%d" % m, "OUT", "ROOT"],
                               "arj a -m%d" % m))
        for m in (5, 6, 7):
            out.append(Archive("%s-lzh-lh%d" % (inp, m), inp, "lzh", "jlha",
                               ["jlha", "ao%d" % m, "OUT", "ROOT"], "jlha ao%d (lh%d)" % (m, m)))
    out.append(Archive("small-arc", "arc", "arc", "arc", ["arc", "a", "OUT", "NAMES"],
                       "arc a, flat 8.3 names"))
    return out


ARCHIVES = _archives()


def ensure_archive(arc, cache, quick):
    """The archive's path, built first when it is not in the cache."""
    out = cache / arc.file
    if out.exists():
        return out
    if not shutil.which(arc.tool):
        raise RuntimeError("%s is not installed" % arc.tool)
    base, root = ensure_input(arc.input, cache, quick)
    # Built in a side folder and moved into place when complete, so that an
    # interrupted build is never taken for a finished archive.  arc cuts an
    # archive's name to 8.3: it writes a short name, renamed after.
    side = cache / "partial"
    side.mkdir(exist_ok=True)
    partial = side / ("out." + arc.kind if arc.kind == "arc" else arc.file)
    if partial.exists():
        partial.unlink()
    argv = []
    for a in arc.argv:
        if a == "OUT":
            argv.append(str(partial.resolve()))
        elif a == "ROOT":
            argv.append(root)
        elif a == "NAMES":
            argv += sorted(os.listdir(base / root))
        else:
            argv.append(a)
    # arc takes plain names in the current folder.
    cwd = base / root if "NAMES" in arc.argv else base
    started = time.monotonic()
    print("building %s (%s)..." % (arc.file, arc.made_with), flush=True)
    lb.run_tool(argv, cwd, arc.made_with)
    os.replace(partial, out)
    print("  built in %.1f s, %.1f MB" % (time.monotonic() - started,
                                          out.stat().st_size / MB), flush=True)
    return out


def probe_archive(cache):
    """A ZIP of one small file, to ask pcls whether it tests archives."""
    out = cache / "probe.zip"
    if not out.exists():
        work = Path(tempfile.mkdtemp(prefix="probe-", dir=cache))
        try:
            (work / "probe.txt").write_bytes(b"probe\n" * 10)
            lb.run_tool(["zip", "-q", str(out), "probe.txt"], work, "zip")
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return out


# --------------------------------------------------------------------------
# Testers

@dataclass
class Peer:
    label: str
    argv: list
    kinds: set
    # Output that says it found a fault, for a peer that can exit 0 on one.
    fault: bytes = b""
    # It writes the entries' data to standard output: not kept.
    data_out: bool = False


PEERS = [
    Peer("unzip -tq", ["unzip", "-tq"], {"zip"}),
    Peer("7zz t", ["7zz", "t"], {"zip", "arj", "lzh"}),
    Peer("bsdtar -xO", ["bsdtar", "-xOf"], {"zip", "lzh"}, data_out=True),
    Peer("lsar -t", ["lsar", "-t"], {"zip", "arj", "lzh", "arc"}, rb"\b[1-9]\d* failed"),
    Peer("lhasa t", ["lhasa", "t"], {"lzh"}, rb"crc error|error:"),
    Peer("jlha t", ["jlha", "t"], {"lzh"}, rb"severe|exception|crc error"),
    Peer("arj t", ["arj", "t", "-y"], {"arj"}, rb"\b[1-9]\d* error"),
    Peer("arc t", ["arc", "t"], {"arc"}, rb"fails crc|bad header"),
    Peer("nomarch -t", ["nomarch", "-t"], {"arc"}, rb"failed"),
]
J1, DEFAULT = "pcls -j1", "pcls"


def peer_check(peer, name, cache):
    """Runs the peer once on the archive: (ok, what it said last)."""
    proc = subprocess.run(peer.argv + [name], cwd=cache, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL if peer.data_out else subprocess.PIPE,
                          stderr=subprocess.PIPE)
    said = (proc.stderr or b"") + (proc.stdout or b"")
    bad = peer.fault and re.search(peer.fault, said, re.I)
    if proc.returncode == 0 and not bad:
        return True, b""
    detail = bad.group(0) if bad else said.strip()[-160:]
    return False, b"exit %d: %s" % (proc.returncode, b" | ".join(detail.splitlines()))


def pcls_supports_test(pcls, cache):
    """Whether this pcls has -t: it tests a one-entry ZIP and says ok."""
    probe = probe_archive(cache)
    proc = subprocess.run([str(pcls), "-t", probe.name], cwd=cache, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return proc.returncode == 0 and b"probe.txt: ok" in proc.stdout


def pcls_entries(pcls, name, cache):
    """(entries, files) as pcls lists them, one a line, folders ending in
    "/"; (None, None) without a listing."""
    if not pcls:
        return None, None
    proc = subprocess.run([str(pcls), name], cwd=cache, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    if proc.returncode != 0:
        return None, None
    lines = [ln for ln in proc.stdout.split(b"\n") if ln]
    return len(lines), sum(1 for ln in lines if not ln.endswith(b"/"))


def check_pcls(argv, label, name, cache, files, warnings, key):
    """Runs pcls -t once: True when every entry tested ok."""
    proc = subprocess.run(argv, cwd=cache, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL)
    lines = proc.stdout.splitlines()
    failed = [ln for ln in lines if not ln.endswith(b": ok")]
    if proc.returncode != 0 or failed:
        warnings.append("%s: %s exited %d, %d lines not ok, first: %r" % (
            key, label, proc.returncode, len(failed),
            (failed or [proc.stderr[-200:]])[0][:200]))
        return False
    if files is not None and len(lines) < files:
        warnings.append("%s: %s said ok for %d entries of the %d files it lists" % (
            key, label, len(lines), files))
    return True


# --------------------------------------------------------------------------
# Measuring

def timed(commands, labels, cache, runs, warmup, args, tools, prepare=None):
    if not commands:
        return {}
    if tools["hyperfine"]:
        times = lb.hyperfine_runs(commands, labels, cache, runs, warmup, args.show_hyperfine,
                                  args.rounds, prepare=prepare)
    else:
        times = lb.median_runs(commands, cache, runs, warmup, prepare=prepare)
    return dict(zip(labels, times))


def measure(arc, path, args, tools, warnings):
    name, cache = path.name, path.parent
    row = {"arc": arc, "size": path.stat().st_size, "peers": {}, "pcls_ok": {}}
    row["entries"], files = pcls_entries(tools["pcls"], name, cache)

    labels, commands = [], []
    if tools["pcls_t"]:
        for label, extra in ((J1, ["-j1"]), (DEFAULT, [])):
            argv = [str(tools["pcls"]), "-t"] + extra + [name]
            ok = check_pcls(argv, label, name, cache, files, warnings, arc.key)
            row["pcls_ok"][label] = ok
            if ok:
                labels.append(label)
                commands.append(argv)
    for p in tools["peers"]:
        if arc.kind not in p.kinds:
            continue
        ok, said = peer_check(p, name, cache)
        row["peers"][p.label] = ok
        if ok:
            labels.append(p.label)
            commands.append(p.argv + [name])
        else:
            warnings.append("%s: %s failed, %s" % (arc.key, p.label,
                                                   said.decode("latin-1")))

    print("timing %s warm: %s" % (arc.key, ", ".join(labels)), flush=True)
    row["timing"] = timed(commands, labels, cache, args.runs, args.warmup, args, tools)
    if args.cold:
        left = lb.resident_pages(tools["uncache"], name, cache)
        row["left"] = left
        if left is None or left[1]:
            warnings.append("%s: the drop left pages of %s in memory: its cold figures are "
                            "partly warm" % (arc.key, name))
        print("timing %s cold" % arc.key, flush=True)
        row["cold"] = timed(commands, labels, cache, args.cold_runs, 1, args, tools,
                            prepare=[str(tools["uncache"]), name])
    if tools["pcls_t"] and tools.get("maxrss"):
        row["rss"] = {}
        for label, argv in zip(labels, commands):
            if label in (J1, DEFAULT):
                kib = [lb.peak_rss(tools["maxrss"], argv, cache)[0] for _ in range(3)]
                kib = [k for k in kib if k is not None]
                if kib:
                    row["rss"][label] = statistics.median(kib)
    return row


def fastest(timing, peers):
    ok = [(timing[p], p) for p, good in peers.items() if good and p in timing]
    return min(ok)[1] if ok else None


def ratio(timing, label, best):
    if best and label in timing and timing[best]:
        return timing[label] / timing[best]
    return None


# --------------------------------------------------------------------------
# Tables

def cell(row, timing, label, pcls_t):
    if label in (J1, DEFAULT):
        if not pcls_t:
            return "n/a"
        if not row["pcls_ok"].get(label, False):
            return "fail"
        return lb.fmt_time(timing.get(label))
    if label not in row["peers"]:
        return "-"
    if not row["peers"][label]:
        return "fail"
    return lb.fmt_time(timing.get(label))


def goal(value, limit):
    if value is None:
        return "-"
    return "met" if value <= limit else "missed"


def table(rows, key, peer_cols, pcls_t, cold):
    body = []
    for r in rows:
        t = r[key]
        best = fastest(t, r["peers"])
        r1 = ratio(t, J1, best) if r["pcls_ok"].get(J1) else None
        rd = ratio(t, DEFAULT, best) if r["pcls_ok"].get(DEFAULT) else None
        several = (r["entries"] or 0) >= GOAL_DEFAULT_MIN_ENTRIES
        cells = [r["arc"].key, "%.1f" % (r["size"] / MB),
                 str(r["entries"]) if r["entries"] is not None else "-"]
        cells += [cell(r, t, c, pcls_t) for c in [J1, DEFAULT] + peer_cols]
        cells += [best or "-", lb.fmt_num(r1, "%.2f"), lb.fmt_num(rd, "%.2f")]
        if not cold:
            rss = r.get("rss", {})
            mb = {lab: rss[lab] / 1024 for lab in rss}
            cells += [lb.fmt_num(mb.get(J1), "%.1f") if pcls_t else "n/a",
                      lb.fmt_num(mb.get(DEFAULT), "%.1f") if pcls_t else "n/a"]
            worst = max(mb.values()) if mb else None
            cells += [goal(r1, GOAL_J1),
                      goal(rd, GOAL_DEFAULT) if several else "-",
                      goal(worst, GOAL_RSS_MB) if r["arc"].deflate else "-"]
        body.append(cells)
    header = (["archive", "MB", "entries", J1, DEFAULT] + peer_cols
              + ["fastest peer", "j1/fastest", "default/fastest"])
    if not cold:
        header += ["RSS j1 MB", "RSS default MB", "j1 goal", "default goal", "memory goal"]
    return header, body


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Time pcls -t against the peers that test archives.")
    ap.add_argument("--pcls", default=str(REPO / "build" / "programs" / "pcls" / "pcls"),
                    help="the pcls binary (default: build/programs/pcls/pcls)")
    ap.add_argument("--cache", help="directory for the inputs and archives "
                    "(default: bench-test/ in the build directory, bench-test-quick/ "
                    "with --quick)")
    ap.add_argument("--only", help="comma-separated substrings of archive keys: "
                    + ",".join(a.key for a in ARCHIVES))
    ap.add_argument("--runs", type=int, default=5, help="timed runs per command, warm")
    ap.add_argument("--warmup", type=int, default=1, help="untimed runs per command, warm")
    ap.add_argument("--rounds", type=int, default=1,
                    help="hyperfine calls per archive, taking turns over the commands")
    ap.add_argument("--cold-runs", type=int, default=3,
                    help="timed runs per command with the archive dropped from the page cache")
    ap.add_argument("--no-cold", action="store_true", help="time warm page cache only")
    ap.add_argument("--quick", action="store_true",
                    help="small inputs (a few MB each), for a smoke run")
    ap.add_argument("--build-only", action="store_true", help="build the archives, time nothing")
    ap.add_argument("--show-hyperfine", action="store_true", help="show hyperfine's output")
    args = ap.parse_args(argv)

    pcls = Path(args.pcls).resolve()
    have_pcls = pcls.is_file() and os.access(pcls, os.X_OK)
    if args.cache:
        cache = Path(args.cache)
    else:
        cache = REPO / "build" / ("bench-test-quick" if args.quick else "bench-test")
    lb.check_cache_location(cache)
    cache.mkdir(parents=True, exist_ok=True)
    cache = cache.resolve()
    # An input's size is fixed when it is first written: a quick cache and a
    # full one are never mixed.
    mark = cache / "size"
    want = "quick\n" if args.quick else "full\n"
    if mark.exists() and mark.read_text() != want:
        raise SystemExit("%s holds %s inputs; use another --cache" % (
            cache, mark.read_text().strip()))
    mark.write_text(want)

    archives = ARCHIVES
    if args.only:
        subs = args.only.split(",")
        archives = [a for a in ARCHIVES if any(s in a.key for s in subs)]
        if not archives:
            raise SystemExit("no archive key contains %s" % args.only)

    warnings, built = [], []
    for arc in archives:
        try:
            built.append((arc, ensure_archive(arc, cache, args.quick)))
        except RuntimeError as e:
            warnings.append("%s: not built: %s" % (arc.key, e))
    if args.build_only:
        for w in warnings:
            print("warning: " + w)
        return 0

    tools = {"pcls": None, "pcls_t": False,
             "hyperfine": shutil.which("hyperfine") is not None,
             "peers": [p for p in PEERS if shutil.which(p.argv[0])]}
    tools.update(lb.ensure_c_tools(cache))
    if have_pcls:
        # Timed as an install leaves it (see the lister benchmark).
        (cache / "installed").mkdir(exist_ok=True)
        tools["pcls"] = cache / "installed" / "pcls"
        shutil.copy2(pcls, tools["pcls"])
        tools["pcls_t"] = pcls_supports_test(tools["pcls"], cache)
        if not tools["pcls_t"]:
            print("note: %s has no -t: its columns are n/a" % pcls)
    else:
        print("note: no pcls at %s: its columns are n/a" % pcls)
    if not tools["hyperfine"]:
        print("note: hyperfine not found; using the median of %d runs" % args.runs)
    for p in PEERS:
        if p not in tools["peers"]:
            print("note: %s not installed; left out" % p.argv[0])
    args.cold = not args.no_cold and "uncache" in tools
    if not args.no_cold and not args.cold:
        print("note: no uncache; no cold timing")

    load_before = os.getloadavg()
    rows = [measure(arc, path, args, tools, warnings) for arc, path in built]
    if rows:
        peer_cols = [p.label for p in PEERS if any(p.label in r["peers"] for r in rows)]
        header, body = table(rows, "timing", peer_cols, tools["pcls_t"], False)
        lb.print_table(
            ["Median wall time of testing each archive's data, warm page cache, output to "
             "/dev/null (hyperfine -N); %d runs a command." % args.runs,
             "pcls -j1: pcls -t -j1; pcls: pcls -t, all %d processors; bsdtar -xO: bsdtar "
             "-xOf (no test mode, data to /dev/null)." % (os.cpu_count() or 0),
             "fail: it did not test the archive ok; -: it does not read the format; n/a: "
             "this pcls has no -t.",
             "Goals: j1/fastest <= %.1f; default/fastest <= %.1f with %d entries or more; "
             "peak RSS <= %d MB on the Deflate archives."
             % (GOAL_J1, GOAL_DEFAULT, GOAL_DEFAULT_MIN_ENTRIES, GOAL_RSS_MB)],
            header, body)
        if args.cold:
            header, body = table(rows, "cold", peer_cols, tools["pcls_t"], True)
            lb.print_table(
                ["The same, cold: the archive's pages dropped from the page cache before "
                 "every run (uncache, hyperfine --prepare); %d runs a command." % args.cold_runs],
                header, body)
    print()
    print("load average (1, 5, 15 min): %.2f %.2f %.2f before, %.2f %.2f %.2f after, on %d "
          "processors" % (load_before + os.getloadavg() + (os.cpu_count() or 0,)))
    if warnings:
        print()
        for w in warnings:
            print("warning: " + w)
    return 0


if __name__ == "__main__":
    sys.exit(main())
