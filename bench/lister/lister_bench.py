#!/usr/bin/env python3
"""Time tarnwick's listing against the usual listers and a minimal walker.

Builds the archives once with the real archivers (ZOO with make_zoo.py, as
no archiver writes it), keeps them in a cache directory, then for each
archive times tarnwick, every peer that reads the format and the floor (a
minimal static C walker of the same headers, floor.c) side by side, checks
that tarnwick lists what the floor and the peers list, and measures
tarnwick's bytes read, system calls and peak memory.  Then the same listings
cold: the archive's pages dropped from the page cache before every run (the
programs' kept), by a small static C helper (uncache.c).  Then the start-up
cost on empty archives, and peak memory on a ZIP whose central directory
holds ten million records.  Prints figures only: it never fails on time.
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
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(HERE))
import make_cd_zip  # noqa: E402
import make_trees  # noqa: E402
import make_zoo  # noqa: E402

GOAL_PEER = 0.5     # tarnwick at most half the fastest peer's time...
GOAL_FLOOR = 1.25   # ...or 1.25 times the floor's, whichever is larger
FIELD = 16          # tarnwick writes every name in a 16-column field
SHOWN = 12          # of which it shows at most the first 12 bytes
CD_ENTRIES = 10_000_000
FLOOR_MODES = ("pread", "grow")
COLD_WARMUP = 1     # untimed cold runs: enough to have every program in memory


# --------------------------------------------------------------------------
# Archives of tiny members

def small_content(i):
    return ("entry %d\n" % i).encode("ascii")


def compressible_content(i):
    # Long enough and repetitive enough that zip deflates it rather than
    # falling back to storing.
    return (("entry %d " % i) * 8 + "\n").encode("ascii")


def run_tool(argv, cwd, what, stdin_text=None):
    proc = subprocess.run(argv, cwd=cwd,
                          input=stdin_text.encode() if stdin_text is not None else None,
                          stdin=None if stdin_text is not None else subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise RuntimeError("%s failed (exit %d): %s" % (
            what, proc.returncode, proc.stderr.decode(errors="replace")[-500:]))


def tiny_build(tool_argv, listfile=False, zoo=False, content=small_content,
               name_fmt="f%06d.txt"):
    """A build function for an archive of COUNT tiny members."""
    def build(out, count, cache):
        names = [name_fmt % i for i in range(count)]
        if zoo:
            out.write_bytes(make_zoo.build(names, [content(i) for i in range(count)]))
            return
        work = Path(tempfile.mkdtemp(prefix="files-", dir=cache))
        try:
            for i, name in enumerate(names):
                (work / name).write_bytes(content(i))
            if listfile == "stdin":
                run_tool(tool_argv + [str(out), "-@"], work, tool_argv[0],
                         stdin_text="\n".join(names) + "\n")
            elif listfile:
                # arj takes many names best from a list file ("!file").
                lst = work.parent / (work.name + ".list")
                lst.write_text("\n".join(names) + "\n")
                try:
                    run_tool(tool_argv + [str(out), "!" + str(lst)], work, tool_argv[0])
                finally:
                    lst.unlink()
            else:
                run_tool(tool_argv + [str(out)] + names, work, tool_argv[0])
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return build


# --------------------------------------------------------------------------
# Archives of the three trees (make_trees.py)

def ensure_tree(kind, cache, rebuild):
    """The folder that holds tree KIND's root folder, written when missing."""
    base = cache / "trees" / kind
    done = cache / "trees" / (kind + ".done")
    if done.exists() and not rebuild:
        return base
    if base.exists():
        shutil.rmtree(base)
    shutil.rmtree(cache / "trees" / (kind + "-flat"), ignore_errors=True)
    base.mkdir(parents=True)
    print("writing the %s tree..." % kind, flush=True)
    files, folders = make_trees.write_tree(kind, base)
    done.write_text("%d files, %d folders, %d bytes\n" % (
        len(files), len(folders), sum(m.size for m in files)))
    return base


def ensure_flat(kind, cache, base):
    """A folder of hard links to tree KIND's files under unique 8.3 names,
    and those names in the tree's order."""
    files, _ = make_trees.members(kind)
    names = make_trees.flat_names(files)
    flat = cache / "trees" / (kind + "-flat")
    if not (flat / names[-1]).exists():
        shutil.rmtree(flat, ignore_errors=True)
        flat.mkdir()
        for m, n in zip(files, names):
            os.link(base / m.path, flat / n)
    return flat, names


def tree_build(kind, tool):
    def build(out, count, cache):
        base = ensure_tree(kind, cache, False)
        root = make_trees.TREES[kind].root
        if tool == "zip":
            run_tool(["zip", "-r", "-q", str(out), root], base, "zip -r")
        elif tool == "arj":
            run_tool(["arj", "a", "-r", "-y", str(out), root], base, "arj a -r")
        elif tool in ("a1", "a2"):
            run_tool(["jlha", tool, str(out), root], base, "jlha " + tool)
        elif tool == "arc":
            flat, names = ensure_flat(kind, cache, base)
            run_tool(["arc", "a", str(out)] + names, flat, "arc a")
        elif tool == "zoo":
            files, _ = make_trees.members(kind)
            short = make_trees.flat_names(files)

            def entries():
                for m, s in zip(files, short):
                    folder, _, name = m.path.rpartition("/")
                    yield s, name, folder, (base / m.path).read_bytes()
            make_zoo.write(out, entries())
        else:
            raise ValueError(tool)
    return build


def build_empty_arc(out, count, cache):
    out.write_bytes(b"\x1a\x00")


def build_empty_zip(out, count, cache):
    # An end-of-central-directory record and nothing else, as zip leaves
    # when the last entry is deleted.
    out.write_bytes(b"PK\x05\x06" + bytes(18))


def build_one_zip(out, count, cache):
    work = Path(tempfile.mkdtemp(prefix="files-", dir=cache))
    try:
        (work / "readme.txt").write_bytes(b"one entry\n")
        run_tool(["zip", "-q", str(out), "readme.txt"], work, "zip")
    finally:
        shutil.rmtree(work, ignore_errors=True)


PROGRAM_SIZE = 1 << 20


def build_program(out, count, cache):
    """A program of 1 MiB that holds no archive: a small C program linked
    static, padded with copies of its own bytes (code, data, the C library's
    strings), as tarnwick would meet a program named .EXE that is no
    self-extracting archive: it looks for a ZIP, LZH and ARJ archive in it
    and finds none."""
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    work = Path(tempfile.mkdtemp(prefix="program-", dir=cache))
    try:
        src = work / "program.c"
        src.write_text('#include <stdio.h>\n'
                       'int main(int argc, char **argv) {\n'
                       '    for (int i = 1; i < argc; i++) printf("%s\\n", argv[i]);\n'
                       '    return 0;\n'
                       '}\n')
        run_tool([cc, "-O2", "-static", "-o", str(work / "program"), str(src)], work, "cc -static")
        code = (work / "program").read_bytes()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    data = (code * (PROGRAM_SIZE // len(code) + 1))[:PROGRAM_SIZE]
    out.write_bytes(data)


def build_cd_zip(out, count, cache):
    make_cd_zip.write(out, count)
    # unzip takes about a minute over ten million records; it checks the
    # archive once here rather than on every run.
    if shutil.which("unzip"):
        print("  checking it with unzip -Z1...", flush=True)
        proc = subprocess.Popen(["unzip", "-Z1", str(out)], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        lines = sum(chunk.count(b"\n") for chunk in iter(lambda: proc.stdout.read(1 << 20), b""))
        if proc.wait() != 0 or lines != count:
            raise RuntimeError("unzip -Z1 lists %d entries of %d (exit %d)"
                               % (lines, count, proc.returncode))


@dataclass
class Archive:
    key: str
    group: str          # tiny, src, media, small, start, memory
    kind: str           # zip, arj, arc, lzh, zoo
    file: str
    count: int          # members put in (tiny archives and the big ZIP)
    tool: str           # what must be installed to build it ("" for none)
    build: object       # build(out_path, count, cache)
    made_with: str
    # A start-up archive whose tarnwick run is timed in the same rounds, so
    # that what this one costs beyond it is not lost in a change of the load.
    baseline: str = ""


def _tree_archives():
    out = []
    for kind in ("src", "media", "small"):
        n = make_trees.TREES[kind].files
        out += [
            Archive(kind + "-zip", kind, "zip", kind + ".zip", n, "zip",
                    tree_build(kind, "zip"), "zip -r"),
            Archive(kind + "-arj", kind, "arj", kind + ".arj", n, "arj",
                    tree_build(kind, "arj"), "arj a -r"),
            Archive(kind + "-lzh-l1", kind, "lzh", kind + "-l1.lzh", n, "jlha",
                    tree_build(kind, "a1"), "jlha a1"),
            Archive(kind + "-lzh-l2", kind, "lzh", kind + "-l2.lzh", n, "jlha",
                    tree_build(kind, "a2"), "jlha a2"),
            Archive(kind + "-arc", kind, "arc", kind + ".arc", n, "arc",
                    tree_build(kind, "arc"), "arc a, flat 8.3 names"),
            Archive(kind + "-zoo", kind, "zoo", kind + ".zoo", n, "",
                    tree_build(kind, "zoo"), "make_zoo.py, stored"),
        ]
    return out


ARCHIVES = [
    Archive("zip-stored", "tiny", "zip", "zip100k-stored.zip", 100000, "zip",
            tiny_build(["zip", "-q", "-0"], listfile="stdin"), "zip -0"),
    Archive("zip-deflated", "tiny", "zip", "zip20k-deflated.zip", 20000, "zip",
            tiny_build(["zip", "-q", "-6"], listfile="stdin", content=compressible_content),
            "zip -6"),
    Archive("arj", "tiny", "arj", "arj20k.arj", 20000, "arj",
            tiny_build(["arj", "a", "-y"], listfile=True), "arj a !list"),
    Archive("arc", "tiny", "arc", "arc10k.arc", 10000, "arc",
            tiny_build(["arc", "a"]), "arc a"),
    Archive("lzh-l1", "tiny", "lzh", "lzh20k-l1.lzh", 20000, "jlha",
            tiny_build(["jlha", "a1"]), "jlha a1"),
    Archive("zoo", "tiny", "zoo", "zoo10k.zoo", 10000, "",
            tiny_build(None, zoo=True, name_fmt="F%06d.TXT"), "make_zoo.py"),
] + _tree_archives() + [
    Archive("empty-arc", "start", "arc", "empty.arc", 0, "", build_empty_arc,
            "end marker 1A 00 only"),
    Archive("empty-zip", "start", "zip", "empty.zip", 0, "", build_empty_zip,
            "end-of-central-directory record only"),
    Archive("one-zip", "start", "zip", "one.zip", 1, "zip", build_one_zip, "zip, one file"),
    Archive("program-exe", "start", "exe", "program.exe", 0, "cc", build_program,
            "a static C program padded to 1 MiB, no archive", baseline="empty-zip"),
    Archive("zip-cd10m", "memory", "zip", "cd10m.zip", CD_ENTRIES, "", build_cd_zip,
            "make_cd_zip.py"),
]
GROUPS = ("tiny", "src", "media", "small", "start", "memory")


def ensure_archive(arc, cache, rebuild):
    """Return the archive's path, building it first when it is not cached."""
    out = cache / arc.file
    if out.exists() and not rebuild:
        return out
    if arc.tool and not shutil.which(arc.tool):
        raise RuntimeError("%s is not installed" % arc.tool)
    # Built in a side folder and moved into place when complete, so an
    # interrupted build is never taken for a finished archive.  (The name
    # stays as it is: arc cuts an archive's name to 8.3.)
    side = cache / "partial"
    side.mkdir(exist_ok=True)
    partial = side / arc.file
    if partial.exists():
        partial.unlink()
    started = time.monotonic()
    print("building %s (%s)..." % (arc.file, arc.made_with), flush=True)
    arc.build(partial.resolve(), arc.count, cache)
    os.replace(partial, out)
    print("  built in %.1f s" % (time.monotonic() - started), flush=True)
    return out


# --------------------------------------------------------------------------
# Three small C programs, built static: the floor, a peak-memory wrapper and
# the page dropper of the cold runs

def ensure_c_tools(cache):
    """Builds floor, maxrss and uncache into CACHE/bin when missing or older
    than their source. Returns {name: path}, leaving out any that did not
    build."""
    out = {}
    bindir = cache / "bin"
    bindir.mkdir(exist_ok=True)
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    for name in ("floor", "maxrss", "uncache"):
        src, exe = HERE / (name + ".c"), bindir / name
        if not exe.exists() or exe.stat().st_mtime < src.stat().st_mtime:
            if not cc:
                print("note: no C compiler; no %s" % name)
                continue
            proc = subprocess.run([cc, "-O2", "-static", "-Wall", "-Wextra", "-o", str(exe),
                                   str(src)], stderr=subprocess.PIPE)
            if proc.returncode != 0:
                print("note: %s did not build: %s" % (name, proc.stderr.decode()[-300:]))
                continue
        out[name] = exe
    return out


# --------------------------------------------------------------------------
# Listers

def count_lines(text):
    return sum(1 for line in text.splitlines() if line.strip())


def count_after_title(text):
    # lsar: a title line "NAME: Format", then one name a line.
    return max(count_lines(text) - 1, 0)


def count_summary(pattern):
    rx = re.compile(pattern, re.M)

    def count(text):
        found = None
        for m in rx.finditer(text):
            found = sum(int(g) for g in m.groups() if g)
        return found
    return count


@dataclass
class Own:
    """A lister of this project, timed in a column of its own before the
    peers'."""
    label: str
    path: str           # its binary, under the build directory
    kinds: set


# tarnwick's binary is the one given on the command line; the others are
# looked for in the same build directory.
OWN = [
    Own("tarnwick", "programs/tarnwick/tarnwick", {"zip", "arj", "arc", "lzh", "zoo", "exe"}),
    Own("pcls", "programs/pcls/pcls", {"zip", "arj", "arc", "lzh", "zoo", "exe"}),
]


@dataclass
class Peer:
    label: str
    argv: list
    kinds: set
    count: object


PEERS = [
    Peer("unzip -Z1", ["unzip", "-Z1"], {"zip"}, count_lines),
    Peer("bsdtar -tf", ["bsdtar", "-tf"], {"zip", "lzh"}, count_lines),
    Peer("7zz l", ["7zz", "l"], {"zip", "arj", "lzh"},
         count_summary(r"\b(\d+) files(?:, (\d+) folders)?")),
    Peer("lsar", ["lsar"], {"zip", "arj", "arc", "lzh", "zoo"}, count_after_title),
    Peer("nomarch -l", ["nomarch", "-l"], {"arc"}, count_lines),
    Peer("arc l", ["arc", "l"], {"arc"}, count_summary(r"^Total\s+(\d+)")),
    Peer("lhasa l", ["lhasa", "l"], {"lzh"}, count_summary(r"Total\s+(\d+) files?")),
    Peer("arj l", ["arj", "l"], {"arj"}, count_summary(r"^\s*(\d+) files?")),
]


def expected_output(names):
    """What tarnwick writes for these names: the first 12 bytes of each, then
    blanks up to 16 columns."""
    return b"".join(n[:SHOWN] + b" " * (FIELD - len(n[:SHOWN])) for n in names)


def floor_listing(floor, name, cache):
    """(names, unnamed) as the floor lists them, or None."""
    proc = subprocess.run([str(floor), "-v", name], cwd=cache, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    m = re.search(rb"named (\d+) unnamed (\d+)", proc.stderr)
    if proc.returncode != 0 or not m:
        return None
    names = proc.stdout.split(b"\n")[:-1]
    return names, int(m.group(2))


def floor_reads(floor, mode, name, cache):
    proc = subprocess.run([str(floor), "-m", mode, "-v", name], cwd=cache,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m = re.search(rb"reads (\d+) bytes (\d+)", proc.stderr)
    return (int(m.group(1)), int(m.group(2))) if m else (None, None)


# --------------------------------------------------------------------------
# Measuring

def median_runs(commands, cwd, runs, warmup, prepare=None):
    """Fallback without hyperfine: median wall time of repeated runs, each
    after the command PREPARE when there is one."""
    results = []
    for argv in commands:
        for _ in range(warmup):
            if prepare:
                subprocess.run(prepare, cwd=cwd, stdout=subprocess.DEVNULL)
            subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        times = []
        for _ in range(runs):
            if prepare:
                subprocess.run(prepare, cwd=cwd, stdout=subprocess.DEVNULL)
            t0 = time.perf_counter()
            subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            times.append(time.perf_counter() - t0)
        results.append(statistics.median(times))
    return results


def quoted(argv):
    return " ".join(shlex.quote(a) for a in argv)


def hyperfine_runs(commands, labels, cwd, runs, warmup, show, rounds=1, prepare=None):
    """Median time of each command over ROUNDS calls of hyperfine -N, each
    timing all the commands in turn, so that a change in the machine's load
    falls on all of them rather than on one; only the first round warms up.
    With PREPARE, a command run before every run (warm-up runs included),
    each round gives each command its share of RUNS and no more; without,
    hyperfine adds runs to the fast ones."""
    per_round = max(2, -(-runs // rounds))
    samples = {label: [] for label in labels}
    for r in range(rounds):
        with tempfile.NamedTemporaryFile(suffix=".json") as tmp:
            argv = ["hyperfine", "-N", "-i", "--warmup", str(warmup if r == 0 else 0),
                    "--runs" if prepare else "--min-runs", str(per_round),
                    "--export-json", tmp.name, "--style", "basic" if show else "none"]
            if prepare:
                argv += ["--prepare", quoted(prepare)]
            for label, cmd in zip(labels, commands):
                argv += ["-n", label, quoted(cmd)]
            proc = subprocess.run(argv, cwd=cwd,
                                  stdout=None if show else subprocess.DEVNULL,
                                  stderr=None if show else subprocess.PIPE)
            if proc.returncode != 0:
                raise RuntimeError("hyperfine failed: %s" % (
                    proc.stderr.decode(errors="replace") if proc.stderr else ""))
            data = json.load(open(tmp.name))
        for label, result in zip(labels, data["results"]):
            samples[label] += result.get("times") or [result["median"]]
    return [statistics.median(samples[label]) for label in labels]


def paired_runs(first, second, cwd, pairs):
    """Median wall times of two commands run in turn, one run of each after
    the other (the order swapped every pair), output to /dev/null: for two
    programs whose times lie close together, so that a change in the
    machine's speed falls on both alike rather than on one of them."""
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        def once(argv):
            start = time.perf_counter_ns()
            pid = os.posix_spawnp(argv[0], argv, os.environ,
                                  file_actions=[(os.POSIX_SPAWN_DUP2, null, 1),
                                                (os.POSIX_SPAWN_DUP2, null, 2)])
            os.waitpid(pid, 0)
            return (time.perf_counter_ns() - start) / 1e9
        here = os.getcwd()
        os.chdir(cwd)
        try:
            for _ in range(3):
                once(first), once(second)
            a, b = [], []
            for i in range(pairs):
                if i % 2:
                    a.append(once(first)), b.append(once(second))
                else:
                    b.append(once(second)), a.append(once(first))
        finally:
            os.chdir(here)
        return statistics.median(a), statistics.median(b)
    finally:
        os.close(null)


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


READ_CALL = re.compile(r"^\d+\s+(read|pread64|readv|preadv|preadv2)\((\d+)<([^>]*)>.*\)\s+=\s+(-?\d+)")


def strace_reads(argv, cwd, path):
    """(read calls, bytes) of one run on the file PATH: every read, pread64,
    readv and preadv that strace -y shows on a descriptor of that file."""
    with tempfile.NamedTemporaryFile(suffix=".txt") as tmp:
        subprocess.run(["strace", "-f", "-y", "-qq", "-s", "0", "-e", "signal=none",
                        "-e", "trace=read,pread64,readv,preadv,preadv2", "-o", tmp.name,
                        "--"] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        calls = nbytes = 0
        target = str(Path(path).resolve())
        with open(tmp.name) as f:
            for line in f:
                m = READ_CALL.match(line)
                if m and m.group(3) == target:
                    calls += 1
                    nbytes += max(0, int(m.group(4)))
    return calls, nbytes


def peak_rss(maxrss, argv, cwd, stdout=subprocess.DEVNULL):
    """(peak resident KiB, minor faults) of one run, through the static
    maxrss wrapper."""
    with tempfile.NamedTemporaryFile(suffix=".txt") as tmp:
        subprocess.run([str(maxrss), tmp.name] + argv, cwd=cwd, stdout=stdout,
                       stderr=subprocess.DEVNULL)
        m = re.search(r"maxrss (\d+) minflt (\d+)", Path(tmp.name).read_text())
    return (int(m.group(1)), int(m.group(2))) if m else (None, None)


def perf_instructions(argv, cwd):
    """User-space instructions of one run (perf stat), or None."""
    if not shutil.which("perf"):
        return None
    with tempfile.NamedTemporaryFile(suffix=".txt") as tmp:
        subprocess.run(["perf", "stat", "-x", ",", "-e", "instructions:u", "-o", tmp.name,
                        "--"] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for line in Path(tmp.name).read_text().splitlines():
            parts = line.split(",")
            if len(parts) > 2 and parts[2].startswith("instructions") and parts[0].isdigit():
                return int(parts[0])
    return None


def time_columns(rows):
    """The lister columns of a time table: this project's listers, then the
    peers, those that timed at least one of the rows."""
    own_cols = [o.label for o in OWN if any(o.label in r["timing"] for r in rows)]
    peer_cols = [p.label for p in PEERS if any(p.label in r["peers"] for r in rows)]
    return own_cols, peer_cols


def time_cells(r, own_cols, peer_cols):
    """A time table's row up to the ratio: archive, entries, the listers'
    medians, the floor's, the fastest peer and tarnwick's ratio to it."""
    t = r["timing"]
    return ([r["arc"].key, str(r["entries"])]
            + [fmt_time(t.get(c)) for c in own_cols + peer_cols]
            + [fmt_time(r.get("floor")) + (" " + r["floor_mode"][0] if "floor" in r else ""),
               r["fastest"] or "-", fmt_num(r.get("ratio"), "%.2f")])


def fmt_time(seconds):
    if seconds is None:
        return "-"
    if seconds >= 1:
        return "%.2f s" % seconds
    return "%.1f ms" % (seconds * 1000) if seconds >= 0.01 else "%.2f ms" % (seconds * 1000)


def fmt_num(v, fmt):
    return fmt % v if v is not None else "-"


def print_table(title, header, rows):
    table = [header] + rows
    widths = [max(len(r[i]) for r in table) for i in range(len(header))]
    print()
    for line in title:
        print(line)
    for i, r in enumerate(table):
        print("  ".join(c.rjust(w) if j else c.ljust(w)
                        for j, (c, w) in enumerate(zip(r, widths))).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))


# --------------------------------------------------------------------------

def build_dir(tarnwick):
    """The build directory that holds the tarnwick binary."""
    p = Path(tarnwick).resolve()
    if p.parent.name == "tarnwick" and p.parent.parent.name == "programs":
        return p.parents[2]
    return REPO / "build"


def default_cache(tarnwick):
    return build_dir(tarnwick) / "bench-lister"


def own_listers(tarnwick):
    """[(Own, binary)] for this project's listers that are built."""
    out = []
    for own in OWN:
        exe = Path(tarnwick) if own.label == "tarnwick" else build_dir(tarnwick) / own.path
        if exe.is_file() and os.access(exe, os.X_OK):
            out.append((own, exe))
    return out


def installed_copies(own, cache):
    """The listers copied into CACHE/installed, as an install copies them, and
    timed there. A program's start-up depends on how its file lies in the page
    cache, and a linker writes its output in pieces of its own: the same
    binary started up to 0.3 ms slower or faster as linked than as copied on
    a virtual machine, more than the differences timed here. Every lister
    timed is then in the state an installed one is in."""
    where = cache / "installed"
    where.mkdir(exist_ok=True)
    out = []
    for o, exe in own:
        copy = where / o.label
        shutil.copy2(exe, copy)
        out.append((o, copy))
    return out


def check_cache_location(cache):
    cache = cache.resolve()
    try:
        rel = cache.relative_to(REPO)
    except ValueError:
        return
    if not rel.parts or not rel.parts[0].startswith(("build", "out")):
        raise SystemExit("the archive cache must not be in the source tree: %s" % cache)


def select(keys):
    """Archives named by keys or group names, in the table's order."""
    if not keys:
        return list(ARCHIVES)
    wanted = set(keys.split(","))
    known = {a.key for a in ARCHIVES} | set(GROUPS)
    unknown = wanted - known
    if unknown:
        raise SystemExit("unknown archive keys: %s" % ", ".join(sorted(unknown)))
    return [a for a in ARCHIVES if a.key in wanted or a.group in wanted]


def peer_listing(arc, name, cache, peers_present, warnings=None):
    """The peers that read the archive's kind and list at least one entry of
    it, and {label: entries listed}. A peer that fails is left out, with a
    warning where WARNINGS is given."""
    peers, counts = [], {}
    for p in peers_present:
        if arc.kind not in p.kinds:
            continue
        proc = subprocess.run(p.argv + [name], cwd=cache, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
        n = p.count(proc.stdout.decode("latin-1"))
        if proc.returncode != 0 or not n:
            if warnings is not None:
                warnings.append("%s: %s could not list it (exit %d); left out"
                                % (arc.key, p.label, proc.returncode))
            continue
        peers.append(p)
        counts[p.label] = n
    return peers, counts


def check_listing(arc, name, cache, tarnwick, floor, peers_present, warnings):
    """Lists the archive once with each tool. Returns (peers that read it,
    entries in the archive, entries tarnwick lists, floor's names)."""
    peers, counts = peer_listing(arc, name, cache, peers_present, warnings)

    listed = floor and floor_listing(floor, name, cache)
    if floor and listed is None:
        warnings.append("%s: the floor could not walk it" % arc.key)
    entries = listed and len(listed[0]) + listed[1]
    if listed:
        for label, n in counts.items():
            if n != entries:
                warnings.append("%s: %s lists %d entries, the floor walks %d (%d named)"
                                % (arc.key, label, n, entries, len(listed[0])))
    elif counts:
        entries = next(iter(counts.values()))

    tw_count = None
    if tarnwick:
        proc = subprocess.run([str(tarnwick), name], cwd=cache,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if proc.returncode != 0:
            warnings.append("%s: tarnwick exited with %d" % (arc.key, proc.returncode))
        if listed:
            want = expected_output(listed[0])
            if proc.stdout == want:
                tw_count = len(listed[0])
            else:
                at = next((i for i, (a, b) in enumerate(zip(proc.stdout, want)) if a != b),
                          min(len(proc.stdout), len(want)))
                warnings.append("%s: tarnwick's output (%d bytes) differs from the floor's "
                                "names (%d bytes, %d names) from byte %d: %r / %r"
                                % (arc.key, len(proc.stdout), len(want), len(listed[0]), at,
                                   proc.stdout[at:at + 24], want[at:at + 24]))
        elif len(proc.stdout) % FIELD == 0:
            tw_count = len(proc.stdout) // FIELD
    return peers, entries or arc.count, tw_count, listed


def timed_commands(arc, name, tools, peers, floor_walks):
    """(labels, commands) timed on an archive: this project's listers that
    read its kind, the peers that read it, the floor's two modes where the
    floor walks it."""
    labels, commands = [], []
    for own, exe in tools["own"]:
        if arc.kind in own.kinds:
            labels.append(own.label)
            commands.append([str(exe), name])
    for p in peers:
        labels.append(p.label)
        commands.append(p.argv + [name])
    if floor_walks:
        for mode in FLOOR_MODES:
            labels.append("floor " + mode)
            commands.append([str(tools["floor"]), "-m", mode, name])
    return labels, commands


def compare(timing, peers):
    """From one archive's medians: the fastest peer, the floor's faster mode
    and its time, and tarnwick's time divided by the fastest peer's."""
    out = {}
    peer_times = {p: timing[p] for p in peers if p in timing}
    out["fastest"] = min(peer_times, key=peer_times.get) if peer_times else None
    floor_modes = {m: timing["floor " + m] for m in FLOOR_MODES if "floor " + m in timing}
    if floor_modes:
        mode = min(floor_modes, key=floor_modes.get)
        out["floor"], out["floor_mode"] = floor_modes[mode], mode
    if "tarnwick" in timing and out["fastest"]:
        out["ratio"] = timing["tarnwick"] / peer_times[out["fastest"]]
    return out


def check_pcls(arc, name, cache, pcls, listed, warnings):
    """pcls lists one whole name a line: as many lines as the floor finds named
    entries."""
    proc = subprocess.run([str(pcls), name], cwd=cache, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    if proc.returncode != 0:
        warnings.append("%s: pcls exited with %d: %s" % (arc.key, proc.returncode,
                                                         proc.stderr.decode("utf-8", "replace").strip()))
    lines = proc.stdout.split(b"\n")[:-1]
    if listed and len(lines) != len(listed[0]):
        warnings.append("%s: pcls listed %d names, the floor walks %d named entries"
                        % (arc.key, len(lines), len(listed[0])))


def measure_archive(arc, path, args, tools, warnings):
    name = path.name
    cache = path.parent
    tarnwick, floor, maxrss = tools["tarnwick"], tools.get("floor"), tools.get("maxrss")
    peers, entries, tw_count, listed = check_listing(arc, name, cache, tarnwick, floor,
                                                     tools["peers"], warnings)

    for own, exe in tools["own"]:
        if own.label == "pcls" and arc.kind in own.kinds:
            check_pcls(arc, name, cache, exe, listed, warnings)
    labels, commands = timed_commands(arc, name, tools, peers, bool(listed))
    print("timing %s: %s" % (arc.key, ", ".join(labels)), flush=True)
    if tools["hyperfine"]:
        times = hyperfine_runs(commands, labels, cache, args.runs, args.warmup,
                               args.show_hyperfine, args.rounds)
    else:
        times = median_runs(commands, cache, args.runs, args.warmup)
    timing = dict(zip(labels, times))

    row = {"arc": arc, "entries": entries, "listed": tw_count, "timing": timing,
           "peers": [p.label for p in peers], "commands": (labels, commands)}
    row.update(compare(timing, row["peers"]))
    if "floor" in row:
        reads, nbytes = floor_reads(floor, row["floor_mode"], name, cache)
        row["floor_bytes"] = nbytes / entries if nbytes is not None and entries else None
    if "ratio" in row:
        fastest = timing[row["fastest"]]
        row["target"] = max(GOAL_PEER * fastest, GOAL_FLOOR * row["floor"]) \
            if "floor" in row else GOAL_PEER * fastest
        row["met"] = timing["tarnwick"] <= row["target"]
    if "pcls" in timing and "tarnwick" in timing:
        tw_argv, pcls_argv = (commands[labels.index(label)] for label in ("tarnwick", "pcls"))
        tw_paired, pcls_paired = paired_runs(tw_argv, pcls_argv, cache, args.pairs)
        row["pcls_tw"] = pcls_paired / tw_paired
    if "pcls" in timing and row.get("fastest"):
        row["pcls_peer"] = timing["pcls"] / timing[row["fastest"]]

    if tools["strace"] and tarnwick:
        total, calls = strace_counts([str(tarnwick), name], cache)
        row["sc"] = total / entries
        row["top"] = sorted(calls.items(), key=lambda kv: -kv[1])[:5]
        reads, nbytes = strace_reads([str(tarnwick), name], cache, path)
        row["reads"], row["bytes"] = reads / entries, nbytes / entries
        if row["fastest"]:
            total, _ = strace_counts(next(p for p in peers if p.label == row["fastest"]).argv
                                     + [name], cache)
            row["peer_sc"] = total / entries
    if maxrss and tarnwick:
        runs = [peak_rss(maxrss, [str(tarnwick), name], cache) for _ in range(3)]
        row["rss"] = statistics.median(r[0] for r in runs if r[0] is not None)
        if row["fastest"]:
            argv = next(p for p in peers if p.label == row["fastest"]).argv + [name]
            row["peer_rss"] = peak_rss(maxrss, argv, cache)[0]
    return row


def measure_startup(arc, path, args, tools, warnings):
    """Start-up: tarnwick on an (almost) empty archive beside the floor on
    the same file and the floor given no file (a static C program that
    exits at once)."""
    name, cache = path.name, path.parent
    tarnwick, floor, maxrss = tools["tarnwick"], tools.get("floor"), tools.get("maxrss")
    labels, commands = [], []
    if tarnwick:
        proc = subprocess.run([str(tarnwick), name], cwd=cache, stdout=subprocess.PIPE)
        out = proc.stdout.decode("latin-1").strip()
        labels.append("tarnwick")
        commands.append([str(tarnwick), name])
    else:
        out = ""
    if floor:
        labels += ["floor", "floor (no file)"]
        commands += [[str(floor), name], [str(floor)]]
    if tarnwick and arc.baseline:
        base = next(a for a in ARCHIVES if a.key == arc.baseline)
        labels.append("baseline")
        commands.append([str(tarnwick), ensure_archive(base, cache, False).name])
    if not commands:
        return None
    print("timing %s: %s" % (arc.key, ", ".join(labels)), flush=True)
    runs = max(args.runs, 50)
    if tools["hyperfine"]:
        times = hyperfine_runs(commands, labels, cache, runs, max(args.warmup, 5),
                               args.show_hyperfine, args.rounds)
    else:
        times = median_runs(commands, cache, runs, max(args.warmup, 5))
    row = {"arc": arc, "timing": dict(zip(labels, times)), "output": out}
    for label, argv in zip(labels, commands):
        if tools["strace"]:
            row.setdefault("sc", {})[label] = strace_counts(argv, cache)[0]
        if maxrss:
            row.setdefault("rss", {})[label] = peak_rss(maxrss, argv, cache)
        row.setdefault("instr", {})[label] = perf_instructions(argv, cache)
    return row


def start_commands(arc, path, tools):
    """(labels, commands, entries, peers) for the cold timing of a start-up
    archive: what the other archives time, with the peers that list
    something (none lists an empty archive, and none is expected to)."""
    name, cache = path.name, path.parent
    peers, counts = peer_listing(arc, name, cache, tools["peers"])
    listed = tools.get("floor") and floor_listing(tools["floor"], name, cache)
    labels, commands = timed_commands(arc, name, tools, peers, bool(listed))
    entries = len(listed[0]) + listed[1] if listed else next(iter(counts.values()), arc.count)
    return labels, commands, entries, [p.label for p in peers]


def resident_pages(uncache, name, cache):
    """(before, after, pages): the file's pages in memory before and after
    uncache drops them, and all its pages; None when uncache fails."""
    proc = subprocess.run([str(uncache), "-c", name], cwd=cache, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    m = re.search(rb" resident (\d+) (\d+) of (\d+)$", proc.stdout.strip())
    return tuple(int(g) for g in m.groups()) if proc.returncode == 0 and m else None


def measure_cold(arc, path, labels, commands, entries, peers, warm, args, tools, warnings):
    """The same commands cold: the archive's pages dropped from the page
    cache (uncache, hyperfine's --prepare) before every run; the programs'
    pages stay. First checks that a drop leaves none of its pages in
    memory. WARM is tarnwick's warm median, for the cold/warm column."""
    name, cache = path.name, path.parent
    uncache = tools["uncache"]
    left = resident_pages(uncache, name, cache)
    if left is None:
        warnings.append("%s: uncache could not drop or count the pages of %s" % (arc.key, name))
    elif left[1]:
        warnings.append("%s: after a drop %d of the %d pages of %s are still in memory: its "
                        "cold figures are partly warm ones" % (arc.key, left[1], left[2], name))
    print("timing %s cold: %s" % (arc.key, ", ".join(labels)), flush=True)
    prepare = [str(uncache), name]
    if tools["hyperfine"]:
        times = hyperfine_runs(commands, labels, cache, args.cold_runs, COLD_WARMUP,
                               args.show_hyperfine, args.rounds, prepare=prepare)
    else:
        times = median_runs(commands, cache, args.cold_runs, COLD_WARMUP, prepare=prepare)
    timing = dict(zip(labels, times))
    row = {"arc": arc, "entries": entries, "timing": timing, "peers": peers, "left": left}
    row.update(compare(timing, peers))
    if "ratio" in row:
        row["met"] = timing["tarnwick"] <= timing[row["fastest"]]
    if "tarnwick" in timing and warm:
        row["cold_warm"] = timing["tarnwick"] / warm
    return row


def measure_memory(arc, path, args, tools, warnings):
    """One run of tarnwick on the big ZIP: peak memory, wall time, entries
    listed. (unzip -Z1 checked the archive when it was built.)"""
    name, cache = path.name, path.parent
    row = {"arc": arc}
    tarnwick, maxrss = tools["tarnwick"], tools.get("maxrss")
    if tarnwick:
        label, argv = "tarnwick", [str(tarnwick), name]
        print("running %s on %s..." % (label, name), flush=True)
        with tempfile.TemporaryFile() as out:
            t0 = time.perf_counter()
            if maxrss:
                rss, _ = peak_rss(maxrss, argv, cache, stdout=out)
            else:
                subprocess.run(argv, cwd=cache, stdout=out, stderr=subprocess.DEVNULL)
                rss = None
            elapsed = time.perf_counter() - t0
            size = out.tell()
        # One 16-column field a name.
        listed = size // FIELD
        if size % FIELD:
            warnings.append("%s: tarnwick wrote %d bytes, not whole 16-column fields" % (arc.key, size))
        if listed != arc.count:
            warnings.append("%s: %s listed %d entries of %d" % (arc.key, label, listed, arc.count))
        row[label] = (elapsed, rss, listed)
    return row


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Time tarnwick against the usual archive listers.")
    ap.add_argument("tarnwick", nargs="?",
                    default=str(REPO / "build" / "programs" / "tarnwick" / "tarnwick"),
                    help="the tarnwick binary (default: build/programs/tarnwick/tarnwick)")
    ap.add_argument("--cache", help="directory for the generated archives "
                    "(default: bench-lister/ in the build directory)")
    ap.add_argument("--only", help="comma-separated archive keys or groups (%s): %s" % (
        ", ".join(GROUPS), ",".join(a.key for a in ARCHIVES)))
    ap.add_argument("--runs", type=int, default=10, help="minimum timed runs per command")
    ap.add_argument("--warmup", type=int, default=2, help="untimed runs per command")
    ap.add_argument("--rounds", type=int, default=3,
                    help="hyperfine calls per archive, taking turns over the commands")
    ap.add_argument("--rebuild", action="store_true", help="rebuild cached archives and trees")
    ap.add_argument("--build-only", action="store_true", help="build the archives, time nothing")
    ap.add_argument("--cold-runs", type=int, default=10,
                    help="timed runs per command with the archive dropped from the page cache")
    ap.add_argument("--no-cold", action="store_true", help="time warm page cache only")
    ap.add_argument("--pairs", type=int, default=100,
                    help="runs of tarnwick and pcls in turn for pcls/tarnwick")
    ap.add_argument("--show-hyperfine", action="store_true", help="show hyperfine's output")
    args = ap.parse_args(argv)

    tarnwick = Path(args.tarnwick).resolve()
    have_tarnwick = tarnwick.is_file() and os.access(tarnwick, os.X_OK)
    if not have_tarnwick and not args.build_only:
        print("warning: no tarnwick binary at %s; timing the others only" % tarnwick)
    cache = Path(args.cache) if args.cache else default_cache(tarnwick)
    check_cache_location(cache)
    cache.mkdir(parents=True, exist_ok=True)
    cache = cache.resolve()
    archives = select(args.only)
    if args.rebuild:
        for kind in dict.fromkeys(a.group for a in archives if a.group in make_trees.TREES):
            ensure_tree(kind, cache, True)

    warnings = []
    built = []
    for arc in archives:
        try:
            built.append((arc, ensure_archive(arc, cache, args.rebuild)))
        except RuntimeError as e:
            warnings.append("%s: not built: %s" % (arc.key, e))
    if args.build_only:
        for w in warnings:
            print("warning: " + w)
        return 0

    own = installed_copies(own_listers(tarnwick), cache)
    installed_tarnwick = next((str(exe) for o, exe in own if o.label == "tarnwick"), None)
    tools = {"tarnwick": installed_tarnwick if have_tarnwick else None,
             "own": own,
             "hyperfine": shutil.which("hyperfine") is not None,
             "strace": shutil.which("strace") is not None,
             "peers": [p for p in PEERS if shutil.which(p.argv[0])]}
    tools.update(ensure_c_tools(cache))
    if not tools["hyperfine"]:
        print("note: hyperfine not found; using the median of %d runs" % args.runs)
    if not tools["strace"]:
        print("note: strace not found; no system call or read counts")
    for own in OWN[1:]:
        if own not in (o for o, _ in tools["own"]):
            print("note: no %s in %s; left out" % (own.path, build_dir(tarnwick)))
    for p in PEERS:
        if p not in tools["peers"]:
            print("note: %s not installed; left out" % p.argv[0])
    cold = not args.no_cold and "uncache" in tools
    if not args.no_cold and not cold:
        print("note: no uncache; no cold timing")

    load_before = os.getloadavg()
    rows, starts, memory, colds = [], [], [], []
    for arc, path in built:
        if arc.group == "memory":
            # A cold run on 1.2 GB would take the peers minutes: warm only.
            memory.append(measure_memory(arc, path, args, tools, warnings))
            continue
        if arc.group == "start":
            r = measure_startup(arc, path, args, tools, warnings)
            if r:
                starts.append(r)
            if cold:
                labels, commands, entries, peers = start_commands(arc, path, tools)
        else:
            r = measure_archive(arc, path, args, tools, warnings)
            rows.append(r)
            labels, commands = r["commands"]
            entries, peers = r["entries"], r["peers"]
        if cold and commands:
            warm = r["timing"].get("tarnwick") if r else None
            colds.append(measure_cold(arc, path, labels, commands, entries, peers, warm,
                                      args, tools, warnings))

    if rows:
        own_cols, peer_cols = time_columns(rows)
        header = (["archive", "entries"] + own_cols + peer_cols
                  + ["floor", "fastest peer", "ratio", "target", "goal", "pcls/tarnwick", "pcls/peer"])
        body = []
        for r in rows:
            body.append(
                time_cells(r, own_cols, peer_cols)
                + [fmt_time(r.get("target")),
                   ("met" if r["met"] else "missed") if "met" in r else "-",
                   fmt_num(r.get("pcls_tw"), "%.2f"), fmt_num(r.get("pcls_peer"), "%.2f")])
        print_table(
            ["Median wall time of each listing, warm page cache, output to /dev/null "
             "(hyperfine -N).",
             "floor: the faster of its two modes (p = one pread per header, g = growing "
             "blocks); ratio = tarnwick / fastest peer;",
             "target = the larger of %.2f x fastest peer and %.2f x floor; goal: tarnwick "
             "<= target." % (GOAL_PEER, GOAL_FLOOR),
             "pcls: the Unix lister (one whole name a line); pcls/peer: its median over the "
             "fastest peer's; pcls/tarnwick: from %d runs of each in turn (paired)." % args.pairs],
            header, body)

    if colds:
        own_cols, peer_cols = time_columns(colds)
        header = (["archive", "entries"] + own_cols + peer_cols
                  + ["floor", "fastest peer", "ratio", "goal", "cold/warm", "pages left"])
        body = []
        for r in colds:
            left = r["left"]
            body.append(
                time_cells(r, own_cols, peer_cols)
                + [("met" if r["met"] else "missed") if "met" in r else "-",
                   fmt_num(r.get("cold_warm"), "%.2f"),
                   "%d of %d" % left[1:] if left else "-"])
        print_table(
            ["Median wall time of each listing, cold: the archive's pages dropped from the page "
             "cache before every run (uncache,",
             "hyperfine --prepare), the programs' pages kept; %d runs or more a command. floor, "
             "ratio: as above; goal: tarnwick" % args.cold_runs,
             "<= fastest peer; cold/warm: tarnwick's cold median / its warm one; pages left: "
             "the archive's pages still in memory after a drop."],
            header, body)

    if rows:
        header = ["archive", "entries", "listed", "B/entry", "floor B/entry", "reads/entry",
                  "sc/entry", "peer sc/entry", "peak RSS", "peer RSS"]
        body = []
        for r in rows:
            body.append([r["arc"].key, str(r["entries"]), fmt_num(r["listed"], "%d"),
                         fmt_num(r.get("bytes"), "%.0f"), fmt_num(r.get("floor_bytes"), "%.0f"),
                         fmt_num(r.get("reads"), "%.3f"), fmt_num(r.get("sc"), "%.3f"),
                         fmt_num(r.get("peer_sc"), "%.3f"),
                         fmt_num(r.get("rss") and r["rss"] / 1024, "%.1f MB"),
                         fmt_num(r.get("peer_rss") and r["peer_rss"] / 1024, "%.1f MB")])
        print_table(
            ["tarnwick's costs. entries: headers in the archive (as the peers count them); "
             "listed: names tarnwick wrote;",
             "B/entry: bytes tarnwick read from the archive / entries (strace -y); reads/entry: "
             "its read calls on the archive / entries;",
             "sc/entry: all its system calls (strace -c -f, start-up included) / entries; "
             "peak RSS: maximum resident set (wait4);",
             "peer: the fastest peer."],
            header, body)
        print()
        for r in rows:
            if "top" in r:
                print("%-15s tarnwick: %s" % (r["arc"].key, ", ".join(
                    "%s %d" % kv for kv in r["top"])))

    if starts:
        labels = ["tarnwick", "floor", "floor (no file)"]
        # perf counts instructions only where the machine exposes the counter.
        with_instr = any(v is not None for r in starts for v in r.get("instr", {}).values())
        header = ["archive", "tarnwick says"] + labels + ["tarnwick - floor"] + \
            ["sc " + l for l in labels[:2]] + ["RSS " + l for l in labels[:2]] + \
            ["minflt " + l for l in labels[:2]] + \
            (["instr " + l for l in labels[:2]] if with_instr else [])
        body = []
        for r in starts:
            t = r["timing"]
            diff = t["tarnwick"] - t["floor"] if "tarnwick" in t and "floor" in t else None
            body.append(
                [r["arc"].key, (r["output"][:34] or "(nothing)")]
                + [fmt_time(t.get(l)) for l in labels] + [fmt_time(diff)]
                + [fmt_num(r.get("sc", {}).get(l), "%d") for l in labels[:2]]
                + [fmt_num((r.get("rss", {}).get(l) or (None,))[0], "%d KB") for l in labels[:2]]
                + [fmt_num((r.get("rss", {}).get(l) or (None, None))[1], "%d") for l in labels[:2]]
                + ([fmt_num(r.get("instr", {}).get(l), "%d") for l in labels[:2]]
                   if with_instr else []))
        print_table(
            ["Start-up: tarnwick on an archive with nothing to list, beside the static floor "
             "on the same file and with no file;",
             "sc: system calls; RSS: peak resident set; minflt: minor page faults"
             + ("; instr: user-space instructions (perf stat)." if with_instr else ".")],
            header, body)
        # A program with no archive costs tarnwick its search for one: what it
        # spends on it beyond its time on the baseline, timed in the same rounds.
        for r in starts:
            t = r["timing"]
            if "tarnwick" in t and "baseline" in t:
                print("%s: tarnwick %s, on %s in the same rounds %s: %s more" % (
                    r["arc"].key, fmt_time(t["tarnwick"]), r["arc"].baseline, fmt_time(t["baseline"]),
                    fmt_time(t["tarnwick"] - t["baseline"])))

    if memory:
        body = []
        for r in memory:
            for label in ("tarnwick",):
                if label in r:
                    elapsed, rss, listed = r[label]
                    body.append([r["arc"].key, label, str(r["arc"].count), str(listed),
                                 fmt_time(elapsed),
                                 fmt_num(rss and rss / 1024, "%.1f MB")])
        print_table(
            ["Memory: one run on a ZIP whose %d entries have flag bit 3 (sizes in data "
             "descriptors and the central directory); goal: peak RSS < 16 MB." % CD_ENTRIES],
            ["archive", "tool", "entries", "listed", "wall time", "peak RSS"], body)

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
