#!/usr/bin/env python3
"""Time pcls -x (extracting archives into a folder) against the peers that
extract the same archives, and compare what each of them wrote.

Uses the test benchmark's realistic archives (../test: a source tree and a
few media files packed by every method zip, 7zz, arj and jlha write, and a
small ARC archive), built into a cache directory once or linked from
another cache.  Each program extracts into the same empty folder on the
cache's file system; emptying it is done before every run and is not timed.
Prints figures and differences only: it never fails on time.
"""

import argparse
import hashlib
import os
import shutil
import stat
import statistics
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE.parent / "test"))
sys.path.insert(0, str(HERE.parent / "lister"))
# The test benchmark's archives and the lister benchmark's timing helpers.
import test_bench as tb  # noqa: E402
import lister_bench as lb  # noqa: E402

MB = 1 << 20
GOAL = 1.0  # pcls -x at most the fastest peer's time, warm


@dataclass
class Peer:
    label: str
    argv: list          # run in the (empty) output folder; ARCHIVE is the archive's path
    kinds: set
    # Case is not kept by this peer for DOS names: names compared without case.
    fold: bool = False


PEERS = [
    Peer("unzip", ["unzip", "-q", "-o", "ARCHIVE"], {"zip"}),
    Peer("7zz", ["7zz", "x", "-y", "-bd", "-bso0", "-bsp0", "ARCHIVE"], {"zip", "arj", "lzh"}),
    Peer("bsdtar", ["bsdtar", "-xf", "ARCHIVE"], {"zip", "lzh"}),
    # -D: no containing folder of its own, so that its tree is the others'.
    Peer("unar", ["unar", "-q", "-f", "-D", "-o", ".", "ARCHIVE"], {"zip", "arj", "lzh", "arc"}),
    Peer("lhasa", ["lhasa", "xqf", "ARCHIVE"], {"lzh"}, fold=True),
    Peer("jlha", ["jlha", "x", "ARCHIVE"], {"lzh"}),
    Peer("arj", ["arj", "x", "-y", "ARCHIVE"], {"arj"}),
    Peer("arc", ["arc", "x", "ARCHIVE"], {"arc"}, fold=True),
    Peer("nomarch", ["nomarch", "ARCHIVE"], {"arc"}, fold=True),
]
J1, DEFAULT = "pcls -j1", "pcls"


def argv_of(template, archive):
    return [str(archive) if a == "ARCHIVE" else a for a in template]


def empty_folder_command(folder):
    """Empties FOLDER (kept itself): run before every timed run, untimed. A
    folder made read-only by an archive's modes is opened up first."""
    return ["sh", "-c", 'chmod -R u+rwx -- "$0" 2>/dev/null; '
            'find "$0" -mindepth 1 -maxdepth 1 -exec rm -rf -- {} +', str(folder)]


def empty(folder):
    if folder.exists():
        subprocess.run(empty_folder_command(folder), check=False)
    folder.mkdir(parents=True, exist_ok=True)


# --------------------------------------------------------------------------
# Trees

def tree(root):
    """{relative path: (kind, content, mode, mtime)}: kind d, f or l; content
    the file's SHA-256 or the link's target."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(folder, name)
            rel = os.path.relpath(p, root)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("l", os.readlink(p), None, st.st_mtime_ns // 10**9)
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("d", None, stat.S_IMODE(st.st_mode), None)
            else:
                h = hashlib.sha256()
                with open(p, "rb") as f:
                    while chunk := f.read(1 << 20):
                        h.update(chunk)
                out[rel] = ("f", h.hexdigest(), stat.S_IMODE(st.st_mode), st.st_mtime_ns // 10**9)
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(folder, d))]
    return out


def compare(ours, theirs, fold):
    """(content differences, mode differences, time differences), each a
    list of lines; names compared without case where FOLD."""
    key = (lambda n: n.lower()) if fold else (lambda n: n)
    a = {key(n): v for n, v in ours.items()}
    b = {key(n): v for n, v in theirs.items()}
    diffs, modes, times = [], [], []
    for n in sorted(set(a) - set(b)):
        diffs.append("only pcls: " + n)
    for n in sorted(set(b) - set(a)):
        diffs.append("only peer: " + n)
    for n in sorted(set(a) & set(b)):
        ka, ca, ma, ta = a[n]
        kb, cb, mb, tb_ = b[n]
        if ka != kb:
            diffs.append("%s: %s here, %s there" % (n, ka, kb))
        elif ca != cb:
            diffs.append("%s: %s differs" % (n, "link target" if ka == "l" else "content"))
        else:
            if ma != mb:
                modes.append(n)
            if ka != "d" and ta != tb_:
                times.append(n)
    return diffs, modes, times


def summarise(names, limit=3):
    shown = ", ".join(names[:limit])
    return shown + (" and %d more" % (len(names) - limit) if len(names) > limit else "")


# --------------------------------------------------------------------------
# Measuring

def pcls_has(pcls, work, probe, extra):
    """Whether pcls extracts the probe with EXTRA options."""
    empty(work)
    proc = subprocess.run([str(pcls), "-x"] + extra + [str(probe)], cwd=work,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc.returncode == 0 and (work / "probe.txt").exists()


def run_once(argv, work):
    empty(work)
    proc = subprocess.run(argv, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=1800)
    return proc


def measure(arc, path, args, tools, warnings):
    row = {"arc": arc, "size": path.stat().st_size, "ok": {}, "same": [], "differs": {},
           "modes": [], "times": []}
    work = tools["work"]
    labels, commands, trees = [], [], {}
    own = [(DEFAULT, [str(tools["pcls"]), "-x"])]
    if tools["pcls_j"]:
        own.insert(0, (J1, [str(tools["pcls"]), "-x", "-j1"]))
    if not tools["pcls"]:
        own = []
    reference = None
    for label, argv in own:
        proc = run_once(argv + [str(path)], work)
        ok = proc.returncode == 0
        row["ok"][label] = ok
        if not ok:
            warnings.append("%s: %s exited %d: %s" % (arc.key, label, proc.returncode,
                                                      proc.stderr[-200:].decode("latin-1")))
            continue
        labels.append(label)
        commands.append(argv + [str(path)])
        trees[label] = tree(work)
    if DEFAULT in trees:
        reference = trees[DEFAULT]
        row["entries"] = len(reference)
        # One thread or several: the same tree, modes and times too.
        if J1 in trees and trees[J1] != reference:
            diffs, modes, times = compare(reference, trees[J1], False)
            warnings.append("%s: pcls -x -j1 wrote another tree than pcls -x: %s" % (
                arc.key, summarise(diffs + ["mode " + m for m in modes]
                                   + ["time " + t for t in times])))
    for p in tools["peers"]:
        if arc.kind not in p.kinds:
            continue
        argv = argv_of(p.argv, path)
        try:
            proc = run_once(argv, work)
            ok = proc.returncode == 0
            said = (proc.stderr + proc.stdout)[-200:].decode("latin-1")
            code = proc.returncode
        except subprocess.TimeoutExpired:
            ok, said, code = False, "timed out", -1
        found = tree(work) if ok else {}
        if ok and not any(v[0] == "f" for v in found.values()):
            ok, said = False, "wrote no file"
        row["ok"][p.label] = ok
        if not ok:
            warnings.append("%s: %s failed (exit %d): %s" % (arc.key, p.label, code,
                                                             " | ".join(said.strip().splitlines())))
            continue
        labels.append(p.label)
        commands.append(argv)
        if reference is not None:
            diffs, modes, times = compare(reference, found, p.fold)
            if diffs:
                row["differs"][p.label] = diffs
            else:
                row["same"].append(p.label)
            if modes:
                row["modes"].append("%s (%d: %s)" % (p.label, len(modes), summarise(modes)))
            if times:
                row["times"].append("%s (%d: %s)" % (p.label, len(times), summarise(times)))
    empty(work)

    prepare = empty_folder_command(work)
    if not args.round_trips_only and labels:
        print("timing %s warm: %s" % (arc.key, ", ".join(labels)), flush=True)
        row["timing"] = timed(commands, labels, work, args.runs, args.warmup, args, tools, prepare)
        if args.cold and "uncache" in tools:
            print("timing %s cold" % arc.key, flush=True)
            cold = ["sh", "-c", prepare[2] + '; "$1" "$2"', str(work), str(tools["uncache"]),
                    str(path)]
            row["cold"] = timed(commands, labels, work, args.cold_runs, 1, args, tools, cold)
        if tools.get("maxrss"):
            row["rss"] = {}
            for label, argv in zip(labels, commands):
                if label in (J1, DEFAULT):
                    kib = []
                    for _ in range(3):
                        empty(work)
                        kib.append(lb.peak_rss(tools["maxrss"], argv, work)[0])
                    kib = [k for k in kib if k is not None]
                    if kib:
                        row["rss"][label] = statistics.median(kib)
        empty(work)
    return row


def timed(commands, labels, cwd, runs, warmup, args, tools, prepare):
    if tools["hyperfine"]:
        times = lb.hyperfine_runs(commands, labels, cwd, runs, warmup, args.show_hyperfine,
                                  args.rounds, prepare=prepare)
    else:
        times = lb.median_runs(commands, cwd, runs, warmup, prepare=prepare)
    return dict(zip(labels, times))


# --------------------------------------------------------------------------
# Tables

def fastest_peer(timing, row):
    ok = [(t, label) for label, t in timing.items() if label not in (J1, DEFAULT)
          and row["ok"].get(label)]
    return min(ok)[1] if ok else None


def cell(row, timing, label):
    if label not in row["ok"]:
        return "-"
    if not row["ok"][label]:
        return "fail"
    return lb.fmt_time(timing.get(label))


def table(rows, key, cols, warm):
    body = []
    for r in rows:
        t = r.get(key) or {}
        best = fastest_peer(t, r)
        ratio = {}
        for label in (J1, DEFAULT):
            if best and label in t and t[best]:
                ratio[label] = t[label] / t[best]
        cells = [r["arc"].key, "%.1f" % (r["size"] / MB), str(r.get("entries", "-"))]
        cells += [cell(r, t, c) for c in cols]
        cells += [best or "-", lb.fmt_num(ratio.get(J1), "%.2f"),
                  lb.fmt_num(ratio.get(DEFAULT), "%.2f")]
        if warm:
            rss = r.get("rss", {})
            cells += [lb.fmt_num(rss[lab] / 1024 if lab in rss else None, "%.1f")
                      for lab in (J1, DEFAULT)]
            cells.append("-" if DEFAULT not in ratio else
                         "met" if ratio[DEFAULT] <= GOAL else "missed")
        body.append(cells)
    header = ["archive", "MB", "items"] + cols + ["fastest peer", "j1/fastest", "pcls/fastest"]
    if warm:
        header += ["RSS j1 MB", "RSS MB", "goal"]
    return header, body


def round_trip_lines(rows):
    out = []
    for r in rows:
        parts = []
        if r["same"]:
            parts.append("same as " + ", ".join(r["same"]))
        for label, diffs in r["differs"].items():
            parts.append("differs from %s (%d: %s)" % (label, len(diffs), summarise(diffs, 4)))
        if not parts:
            parts.append("nothing compared")
        line = "%s: %s" % (r["arc"].key, "; ".join(parts))
        if r["modes"]:
            line += "\n    modes differ: " + "; ".join(r["modes"])
        if r["times"]:
            line += "\n    times differ: " + "; ".join(r["times"])
        out.append(line)
    return out


# --------------------------------------------------------------------------

def link_archives(source, cache, archives):
    """Links the archives already built in SOURCE (a test benchmark cache)
    into CACHE, so that nothing is built twice."""
    for arc in archives:
        src, dst = source / arc.file, cache / arc.file
        if src.exists() and not dst.exists():
            dst.symlink_to(src.resolve())


def main(argv=None):
    ap = argparse.ArgumentParser(description="Time pcls -x against the peers that extract archives.")
    ap.add_argument("--pcls", default=str(REPO / "build" / "programs" / "pcls" / "pcls"),
                    help="the pcls binary (default: build/programs/pcls/pcls)")
    ap.add_argument("--cache", help="directory for the archives and the output folder "
                    "(default: bench-extract/ in the build directory)")
    ap.add_argument("--archives-from", help="a test benchmark cache (bench/test/run.sh --cache) "
                    "whose archives are linked rather than built again")
    ap.add_argument("--only", help="comma-separated substrings of archive keys")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per command, warm")
    ap.add_argument("--warmup", type=int, default=1, help="untimed runs per command, warm")
    ap.add_argument("--rounds", type=int, default=1,
                    help="hyperfine calls per archive, taking turns over the commands")
    ap.add_argument("--cold", action="store_true",
                    help="also time with the archive dropped from the page cache")
    ap.add_argument("--cold-runs", type=int, default=3, help="timed runs per command, cold")
    ap.add_argument("--peers", help="comma-separated peers to run (default: all installed)")
    ap.add_argument("--round-trips-only", action="store_true",
                    help="compare the trees, time nothing")
    ap.add_argument("--quick", action="store_true", help="small inputs, for a smoke run")
    ap.add_argument("--show-hyperfine", action="store_true", help="show hyperfine's output")
    args = ap.parse_args(argv)

    pcls = Path(args.pcls).resolve()
    cache = Path(args.cache) if args.cache else REPO / "build" / (
        "bench-extract-quick" if args.quick else "bench-extract")
    lb.check_cache_location(cache)
    cache.mkdir(parents=True, exist_ok=True)
    cache = cache.resolve()
    mark = cache / "size"
    want = "quick\n" if args.quick else "full\n"
    if mark.exists() and mark.read_text() != want:
        raise SystemExit("%s holds %s inputs; use another --cache" % (cache, mark.read_text().strip()))
    mark.write_text(want)

    archives = [a for a in tb.ARCHIVES if a.key.startswith(("src-", "media-", "small-arc"))]
    if args.only:
        subs = args.only.split(",")
        archives = [a for a in archives if any(s in a.key for s in subs)]
        if not archives:
            raise SystemExit("no archive key contains %s" % args.only)
    if args.archives_from:
        link_archives(Path(args.archives_from), cache, archives)

    warnings, built = [], []
    for arc in archives:
        try:
            built.append((arc, tb.ensure_archive(arc, cache, args.quick)))
        except RuntimeError as e:
            warnings.append("%s: not built: %s" % (arc.key, e))

    peers = [p for p in PEERS if shutil.which(p.argv[0])]
    if args.peers:
        wanted = args.peers.split(",")
        peers = [p for p in peers if p.label in wanted]
    tools = {"pcls": None, "pcls_j": False, "hyperfine": shutil.which("hyperfine") is not None,
             "peers": peers, "work": cache / "out"}
    tools.update(lb.ensure_c_tools(cache))
    if pcls.is_file() and os.access(pcls, os.X_OK):
        (cache / "installed").mkdir(exist_ok=True)
        tools["pcls"] = cache / "installed" / "pcls"
        shutil.copy2(pcls, tools["pcls"])
        probe = tb.probe_archive(cache)
        if not pcls_has(tools["pcls"], tools["work"], probe, []):
            print("note: %s does not extract: its columns are -" % pcls)
            tools["pcls"] = None
        else:
            tools["pcls_j"] = pcls_has(tools["pcls"], tools["work"], probe, ["-j1"])
    else:
        print("note: no pcls at %s: its columns are -" % pcls)
    for p in PEERS:
        if not shutil.which(p.argv[0]):
            print("note: %s not installed; left out" % p.argv[0])
    args.cold = args.cold and "uncache" in tools

    load_before = os.getloadavg()
    rows = [measure(arc, path, args, tools, warnings) for arc, path in built]
    if rows and not args.round_trips_only:
        cols = ([J1] if tools["pcls_j"] else []) + [DEFAULT] + [
            p.label for p in peers if any(p.label in r["ok"] for r in rows)]
        header, body = table(rows, "timing", cols, True)
        lb.print_table(
            ["Median wall time of extracting each archive into an empty folder, warm page "
             "cache (hyperfine -N, emptying untimed); %d runs a command." % args.runs,
             "pcls: pcls -x, default threads (%d processors); fail: the extraction failed; "
             "-: it does not read the format." % (os.cpu_count() or 0),
             "Goal: pcls/fastest <= %.1f." % GOAL],
            header, body)
        if args.cold:
            header, body = table(rows, "cold", cols, False)
            lb.print_table(["The same, cold: the archive's pages dropped before every run; "
                            "%d runs a command." % args.cold_runs], header, body)
    if rows and tools["pcls"]:
        print()
        print("Round trips: pcls -x's tree against each peer's (files' bytes, the files and "
              "folders, link targets):")
        for line in round_trip_lines(rows):
            print(line)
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
