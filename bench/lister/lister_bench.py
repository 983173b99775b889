#!/usr/bin/env python3
"""Time tarnwick's listing against the usual listers on large archives.

Builds the archives once with the real archivers (ZOO with make_zoo.py, as
no archiver writes it), keeps them in a cache directory, then for each
archive times tarnwick and every peer that reads the format side by side,
checks that tarnwick lists what the peers list, and counts tarnwick's
system calls.  Prints figures only: it never fails on time.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE))
import make_zoo  # noqa: E402

GOAL_RATIO = 0.5
FIELD = 16          # tarnwick writes every name in a 16-column field


# --------------------------------------------------------------------------
# Archives

def small_content(i):
    return ("entry %d\n" % i).encode("ascii")


def compressible_content(i):
    # Long enough and repetitive enough that zip deflates it rather than
    # falling back to storing.
    return (("entry %d " % i) * 8 + "\n").encode("ascii")


def run_tool(argv, cwd, what):
    proc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise RuntimeError("%s failed (exit %d): %s" % (
            what, proc.returncode, proc.stderr.decode(errors="replace")[-500:]))


def build_zip(level):
    def build(out, names, work):
        proc = subprocess.run(["zip", "-q", "-%d" % level, str(out), "-@"],
                              cwd=work, input="\n".join(names).encode() + b"\n",
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            raise RuntimeError("zip failed: " + proc.stderr.decode(errors="replace"))
    return build


def build_arj(out, names, work):
    # arj takes many names best from a list file ("!file").
    listfile = Path(work).parent / (Path(work).name + ".list")
    listfile.write_text("\n".join(names) + "\n")
    try:
        run_tool(["arj", "a", "-y", str(out), "!" + str(listfile)], work, "arj a")
    finally:
        listfile.unlink()


def build_arc(out, names, work):
    run_tool(["arc", "a", str(out)] + names, work, "arc a")


def build_lzh_level1(out, names, work):
    run_tool(["jlha", "a1", str(out)] + names, work, "jlha a1")


@dataclass
class Archive:
    key: str
    kind: str           # zip, arj, arc, lzh, zoo
    file: str
    entries: int
    tool: str           # what must be installed to build it ("" for none)
    build: object       # build(out_path, names, work_dir); None for ZOO
    content: object = small_content
    name_fmt: str = "f%06d.txt"


ARCHIVES = [
    Archive("zip-stored", "zip", "zip100k-stored.zip", 100000, "zip", build_zip(0)),
    Archive("zip-deflated", "zip", "zip20k-deflated.zip", 20000, "zip", build_zip(6),
            content=compressible_content),
    Archive("arj", "arj", "arj20k.arj", 20000, "arj", build_arj),
    Archive("arc", "arc", "arc10k.arc", 10000, "arc", build_arc),
    Archive("lzh-l1", "lzh", "lzh20k-l1.lzh", 20000, "jlha", build_lzh_level1),
    Archive("zoo", "zoo", "zoo10k.zoo", 10000, "", None, name_fmt="F%06d.TXT"),
]


def ensure_archive(arc, cache, rebuild):
    """Return the archive's path, building it first when it is not cached."""
    out = cache / arc.file
    if out.exists() and not rebuild:
        return out
    if arc.tool and not shutil.which(arc.tool):
        raise RuntimeError("%s is not installed" % arc.tool)
    names = [arc.name_fmt % i for i in range(arc.entries)]
    # Built in a side folder and moved into place when complete, so an
    # interrupted build is never taken for a finished archive.  (The name
    # stays as it is: arc cuts an archive's name to 8.3.)
    side = cache / "partial"
    side.mkdir(exist_ok=True)
    partial = side / arc.file
    if partial.exists():
        partial.unlink()
    started = time.monotonic()
    print("building %s (%d entries)..." % (arc.file, arc.entries), flush=True)
    if arc.build is None:
        partial.write_bytes(make_zoo.build(
            names, [arc.content(i) for i in range(arc.entries)]))
    else:
        work = Path(tempfile.mkdtemp(prefix="files-", dir=cache))
        try:
            for i, name in enumerate(names):
                (work / name).write_bytes(arc.content(i))
            arc.build(partial.resolve(), names, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    os.replace(partial, out)
    print("  built in %.1f s" % (time.monotonic() - started), flush=True)
    return out


# --------------------------------------------------------------------------
# Listers

def count_lines(text):
    return sum(1 for line in text.splitlines() if line.strip())


def count_after_title(text):
    # lsar: a title line "NAME: Format", then one name a line.
    return max(count_lines(text) - 1, 0)


def count_summary(pattern):
    rx = re.compile(pattern)

    def count(text):
        found = None
        for line in text.splitlines():
            m = rx.search(line)
            if m:
                found = int(m.group(1))
        return found
    return count


@dataclass
class Peer:
    label: str
    argv: list
    kinds: set
    count: object
    names: object = None     # listing -> list of names, where it gives them plainly


PEERS = [
    Peer("unzip -Z1", ["unzip", "-Z1"], {"zip"}, count_lines),
    Peer("bsdtar -tf", ["bsdtar", "-tf"], {"zip", "lzh"}, count_lines),
    Peer("lsar", ["lsar"], {"zip", "arj", "arc", "lzh", "zoo"}, count_after_title,
         names=lambda text: [l for l in text.splitlines()[1:] if l.strip()]),
    Peer("7zz l", ["7zz", "l"], {"zip", "arj", "lzh"}, count_summary(r"\b(\d+) files\b")),
    Peer("nomarch -l", ["nomarch", "-l"], {"arc"}, count_lines),
    Peer("lhasa l", ["lhasa", "l"], {"lzh"}, count_summary(r"Total\s+(\d+) files")),
    Peer("arj l", ["arj", "l"], {"arj"}, count_summary(r"^\s*(\d+) files")),
]


def tarnwick_names(out):
    """Names from tarnwick's output: one 16-column field each (names of up
    to 12 bytes, as all of the benchmark's are)."""
    names = [out[i:i + FIELD].rstrip(b" ").decode("latin-1")
             for i in range(0, len(out), FIELD)]
    return names, len(out) % FIELD == 0


# --------------------------------------------------------------------------
# Measuring

def median_runs(commands, cwd, runs, warmup):
    """Fallback without hyperfine: median wall time of repeated runs."""
    results = []
    for argv in commands:
        for _ in range(warmup):
            subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        times = []
        for _ in range(runs):
            t0 = time.perf_counter()
            subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            times.append(time.perf_counter() - t0)
        results.append(statistics.median(times))
    return results


def hyperfine_runs(commands, labels, cwd, runs, warmup, show):
    with tempfile.NamedTemporaryFile(suffix=".json") as tmp:
        argv = ["hyperfine", "-N", "-i", "--warmup", str(warmup),
                "--min-runs", str(runs), "--export-json", tmp.name,
                "--style", "basic" if show else "none"]
        for label, cmd in zip(labels, commands):
            argv += ["-n", label, " ".join(shlex.quote(a) for a in cmd)]
        proc = subprocess.run(argv, cwd=cwd,
                              stdout=None if show else subprocess.DEVNULL,
                              stderr=None if show else subprocess.PIPE)
        if proc.returncode != 0:
            raise RuntimeError("hyperfine failed: %s" % (
                proc.stderr.decode(errors="replace") if proc.stderr else ""))
        data = json.load(open(tmp.name))
    return [r["median"] for r in data["results"]]


def strace_counts(argv, cwd):
    """System calls of one run, by name, from strace -c -f."""
    with tempfile.NamedTemporaryFile(suffix=".txt") as tmp:
        subprocess.run(["strace", "-c", "-f", "-o", tmp.name, "--"] + argv,
                       cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        text = Path(tmp.name).read_text()
    calls = {}
    total = None
    for line in text.splitlines():
        parts = line.split()
        # "% time  seconds  usecs/call  calls  [errors]  syscall"
        if len(parts) >= 5 and re.fullmatch(r"[\d.]+", parts[0]) and parts[3].isdigit():
            if parts[-1] == "total":
                total = int(parts[3])
            else:
                calls[parts[-1]] = int(parts[3])
    if total is None:
        total = sum(calls.values())
    return total, calls


def fmt_time(seconds):
    if seconds is None:
        return "-"
    if seconds >= 1:
        return "%.2f s" % seconds
    return "%.1f ms" % (seconds * 1000) if seconds >= 0.01 else "%.2f ms" % (seconds * 1000)


# --------------------------------------------------------------------------

def default_cache(tarnwick):
    p = Path(tarnwick).resolve()
    if p.parent.name == "tarnwick" and p.parent.parent.name == "programs":
        return p.parents[2] / "bench-lister"
    return REPO / "build" / "bench-lister"


def check_cache_location(cache):
    cache = cache.resolve()
    try:
        rel = cache.relative_to(REPO)
    except ValueError:
        return
    if not rel.parts or not rel.parts[0].startswith(("build", "out")):
        raise SystemExit("the archive cache must not be in the source tree: %s" % cache)


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Time tarnwick against the usual archive listers.")
    ap.add_argument("tarnwick", nargs="?",
                    default=str(REPO / "build" / "programs" / "tarnwick" / "tarnwick"),
                    help="the tarnwick binary (default: build/programs/tarnwick/tarnwick)")
    ap.add_argument("--cache", help="directory for the generated archives "
                    "(default: bench-lister/ in the build directory)")
    ap.add_argument("--only", help="comma-separated archive keys: " +
                    ",".join(a.key for a in ARCHIVES))
    ap.add_argument("--runs", type=int, default=10, help="minimum timed runs per command")
    ap.add_argument("--warmup", type=int, default=2, help="untimed runs per command")
    ap.add_argument("--rebuild", action="store_true", help="rebuild cached archives")
    ap.add_argument("--show-hyperfine", action="store_true", help="show hyperfine's output")
    args = ap.parse_args(argv)

    tarnwick = Path(args.tarnwick).resolve()
    have_tarnwick = tarnwick.is_file() and os.access(tarnwick, os.X_OK)
    if not have_tarnwick:
        print("warning: no tarnwick binary at %s; timing the peers only" % tarnwick)
    cache = Path(args.cache) if args.cache else default_cache(tarnwick)
    check_cache_location(cache)
    cache.mkdir(parents=True, exist_ok=True)
    cache = cache.resolve()

    archives = ARCHIVES
    if args.only:
        wanted = set(args.only.split(","))
        unknown = wanted - {a.key for a in ARCHIVES}
        if unknown:
            raise SystemExit("unknown archive keys: %s" % ", ".join(sorted(unknown)))
        archives = [a for a in ARCHIVES if a.key in wanted]

    use_hyperfine = shutil.which("hyperfine") is not None
    use_strace = shutil.which("strace") is not None
    if not use_hyperfine:
        print("note: hyperfine not found; using the median of %d runs" % args.runs)
    if not use_strace:
        print("note: strace not found; no system call counts")
    peers_present = [p for p in PEERS if shutil.which(p.argv[0])]
    for p in PEERS:
        if p not in peers_present:
            print("note: %s not installed; left out" % p.argv[0])

    warnings = []
    rows = []
    details = []
    for arc in archives:
        try:
            path = ensure_archive(arc, cache, args.rebuild)
        except RuntimeError as e:
            warnings.append("%s: not built: %s" % (arc.key, e))
            continue
        name = path.name

        # Who reads this archive, and what each of them lists.
        peers, counts, peer_names = [], {}, None
        for p in peers_present:
            if arc.kind not in p.kinds:
                continue
            proc = subprocess.run(p.argv + [name], cwd=cache, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
            text = proc.stdout.decode("latin-1")
            n = p.count(text)
            if proc.returncode != 0 or not n:
                warnings.append("%s: %s could not list it (exit %d); left out"
                                % (arc.key, p.label, proc.returncode))
                continue
            peers.append(p)
            counts[p.label] = n
            if p.names and peer_names is None:
                peer_names = p.names(text)
            if n != arc.entries:
                warnings.append("%s: %s lists %d entries, %d were added"
                                % (arc.key, p.label, n, arc.entries))

        tw_count = None
        if have_tarnwick:
            proc = subprocess.run([str(tarnwick), name], cwd=cache,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            names, aligned = tarnwick_names(proc.stdout)
            tw_count = len(names)
            if proc.returncode != 0:
                warnings.append("%s: tarnwick exited with %d" % (arc.key, proc.returncode))
            if not aligned:
                warnings.append("%s: tarnwick's output (%d bytes) is not whole 16-column fields"
                                % (arc.key, len(proc.stdout)))
            for label, n in counts.items():
                if n != tw_count:
                    warnings.append("%s: tarnwick lists %d entries, %s lists %d"
                                    % (arc.key, tw_count, label, n))
            if peer_names is not None and len(peer_names) == len(names):
                clipped = [n[:12] for n in peer_names]
                diff = [i for i, (a, b) in enumerate(zip(names, clipped)) if a != b]
                if diff:
                    i = diff[0]
                    warnings.append("%s: %d names differ from lsar's; first at entry %d: "
                                    "tarnwick %r, lsar %r"
                                    % (arc.key, len(diff), i + 1, names[i], clipped[i]))

        labels, commands = [], []
        if have_tarnwick:
            labels.append("tarnwick")
            commands.append([str(tarnwick), name])
        for p in peers:
            labels.append(p.label)
            commands.append(p.argv + [name])
        if not commands:
            continue
        print("timing %s: %s" % (arc.key, ", ".join(labels)), flush=True)
        if use_hyperfine:
            times = hyperfine_runs(commands, labels, cache, args.runs, args.warmup,
                                   args.show_hyperfine)
        else:
            times = median_runs(commands, cache, args.runs, args.warmup)
        timing = dict(zip(labels, times))

        peer_times = {p.label: timing[p.label] for p in peers}
        fastest = min(peer_times, key=peer_times.get) if peer_times else None
        ratio = (timing["tarnwick"] / peer_times[fastest]
                 if have_tarnwick and fastest else None)

        # Entries in the archive as the peers list them (tarnwick's own count
        # is checked against theirs above).
        entries = next(iter(counts.values()), None) or tw_count or arc.entries
        tw_sc = peer_sc = None
        if use_strace:
            if have_tarnwick:
                total, calls = strace_counts([str(tarnwick), name], cache)
                tw_sc = total / entries
                top = sorted(calls.items(), key=lambda kv: -kv[1])[:5]
                details.append("%-13s tarnwick: %d system calls; %s" % (
                    arc.key, total, ", ".join("%s %d (%.3f/entry)" % (k, v, v / entries)
                                              for k, v in top)))
            if fastest:
                total, _ = strace_counts(next(p for p in peers if p.label == fastest).argv
                                         + [name], cache)
                peer_sc = total / entries
        rows.append((arc, entries, timing, fastest, ratio, tw_sc, peer_sc))

    # ---- the table
    cols = ["tarnwick"] + [p.label for p in PEERS]
    header = ["format", "entries"] + cols + ["fastest peer", "ratio", "goal",
                                             "sc/entry", "peer sc/entry"]
    table = [header]
    for arc, entries, timing, fastest, ratio, tw_sc, peer_sc in rows:
        table.append(
            [arc.key, str(entries)]
            + [fmt_time(timing.get(c)) for c in cols]
            + [fastest or "-",
               "%.2f" % ratio if ratio is not None else "-",
               ("met" if ratio <= GOAL_RATIO else "missed") if ratio is not None else "-",
               "%.3f" % tw_sc if tw_sc is not None else "-",
               "%.3f" % peer_sc if peer_sc is not None else "-"])
    widths = [max(len(r[i]) for r in table) for i in range(len(header))]
    print()
    print("Median wall time of each listing (output to /dev/null); ratio = tarnwick / "
          "fastest peer, goal <= %.2f;" % GOAL_RATIO)
    print("sc/entry = system calls of one run (strace -c -f) / entries listed.")
    for i, r in enumerate(table):
        print("  ".join(c.rjust(w) if j else c.ljust(w)
                        for j, (c, w) in enumerate(zip(r, widths))))
        if i == 0:
            print("  ".join("-" * w for w in widths))
    if details:
        print()
        for d in details:
            print(d)
    if warnings:
        print()
        for w in warnings:
            print("warning: " + w)
    return 0


if __name__ == "__main__":
    sys.exit(main())
