#!/usr/bin/env python3
"""Measures solvane on a real terminal (a detached 80x25 tmux session):

- the time from starting it to its first full frame on the screen,
- the bytes it writes to the terminal for one highlight move,
- the CPU it uses while it waits for a key.

Prints figures only. usage: solvane_bench.py SOLVANE [MOVES] [IDLE_SECONDS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

BAR_START = "Pick One:  Alpha  Beta"
HELP_LAST = "The <ESC> key aborts without picking anything."


class Tmux:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="solvane-bench-")
        self.env = dict(os.environ, TMUX_TMPDIR=self.dir)
        self.env.pop("TMUX", None)
        self.run("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-s", "b", "sh")

    def run(self, *args):
        return subprocess.run(["tmux", "-L", "b"] + list(args), env=self.env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout

    def lines(self, colours=False):
        return self.run("capture-pane", "-p", "-t", "b", *(["-e"] if colours else [])).split("\n")

    def wait(self, predicate, timeout=10.0, step=0.001):
        end = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > end:
                raise SystemExit("timed out; screen:\n" + "\n".join(self.lines()))
            time.sleep(step)

    def close(self):
        subprocess.run(["tmux", "-L", "b", "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


def cpu_seconds(pid):
    """CPU time used by the process so far: nanoseconds from schedstat where
    the kernel keeps it, else clock ticks from stat."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def highlighted_item(tmux):
    """Which bar cell run shows the bright foreground (the highlight)."""
    row = tmux.lines(colours=True)[0]
    return row.split("\x1b[97m", 1)[1].split("\x1b", 1)[0].strip() if "\x1b[97m" in row else None


def main():
    solvane = os.path.abspath(sys.argv[1])
    moves = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    idle_seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
    items = ["Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "eTa", "tHeta", "Iota", "Kappa"]

    tmux = Tmux()
    log = os.path.join(tmux.dir, "pane.bytes")
    try:
        tmux.run("pipe-pane", "-o", "-t", "b", "cat >> '%s'" % log)
        start = time.monotonic()
        tmux.run("send-keys", "-t", "b", "clear; exec '%s'" % solvane, "Enter")
        tmux.wait(lambda: tmux.lines()[0].startswith(BAR_START) and len(tmux.lines()) > 6
                  and tmux.lines()[6] == HELP_LAST)
        first_frame = time.monotonic() - start
        pid = int(tmux.run("display-message", "-p", "-t", "b", "#{pane_pid}").strip())

        # Highlight moves, one key at a time, each waited for on the screen.
        tmux.wait(lambda: highlighted_item(tmux) == "Alpha")
        sizes = []
        for i in range(moves):
            before = os.path.getsize(log)
            want = items[(i + 1) % len(items)]
            tmux.run("send-keys", "-t", "b", "Right")
            tmux.wait(lambda: highlighted_item(tmux) == want)
            # The frame has reached the pane; give the pipe a moment to catch up.
            time.sleep(0.02)
            sizes.append(os.path.getsize(log) - before)

        # CPU while waiting for a key.
        t0, c0 = time.monotonic(), cpu_seconds(pid)
        time.sleep(idle_seconds)
        t1, c1 = time.monotonic(), cpu_seconds(pid)
        idle_cpu = (c1 - c0) / (t1 - t0) * 100.0

        tmux.run("send-keys", "-t", "b", "Escape")
    finally:
        tmux.close()

    print("solvane in tmux, 80x25")
    print("  start to first full frame:    %.1f ms" % (first_frame * 1000.0))
    print("  bytes per highlight move:     mean %.1f, min %d, max %d (%d moves)"
          % (sum(sizes) / len(sizes), min(sizes), max(sizes), len(sizes)))
    print("  CPU while waiting for a key:  %.3f%% of one core over %.1f s" % (idle_cpu, t1 - t0))


if __name__ == "__main__":
    main()
