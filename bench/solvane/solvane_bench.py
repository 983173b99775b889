#!/usr/bin/env python3
"""Measures solvane on a real terminal (a detached 80x25 tmux session):

- the time from starting it to its first full frame on the screen,
- the bytes it writes to the terminal for one highlight move,
- the CPU it uses while it waits for a key.

Prints figures only. usage: solvane_bench.py SOLVANE [MOVES] [IDLE_SECONDS]
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tests", "support"))
from tmux_session import Tmux  # noqa: E402

BAR_START = "Pick One:  Alpha  Beta"
HELP_LAST = "The <ESC> key aborts without picking anything."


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

    tmux = Tmux((80, 25))
    log = os.path.join(tmux.dir, "pane.bytes")
    try:
        tmux.run("pipe-pane", "-o", "-t", tmux.target, "cat >> '%s'" % log)
        start = time.monotonic()
        tmux.send("clear; exec '%s'" % solvane, "Enter")
        tmux.wait(lambda: tmux.lines()[0].startswith(BAR_START) and tmux.lines()[6] == HELP_LAST, "the first frame",
                  step=0.001)
        first_frame = time.monotonic() - start
        pid = tmux.pane_pid()

        # Highlight moves, one key at a time, each waited for on the screen.
        tmux.wait(lambda: highlighted_item(tmux) == "Alpha", "the highlight on Alpha", step=0.001)
        sizes = []
        for i in range(moves):
            before = os.path.getsize(log)
            want = items[(i + 1) % len(items)]
            tmux.send("Right")
            tmux.wait(lambda: highlighted_item(tmux) == want, "the highlight on " + want, step=0.001)
            # The frame has reached the pane; give the pipe a moment to catch up.
            time.sleep(0.02)
            sizes.append(os.path.getsize(log) - before)

        # CPU while waiting for a key.
        t0, c0 = time.monotonic(), cpu_seconds(pid)
        time.sleep(idle_seconds)
        t1, c1 = time.monotonic(), cpu_seconds(pid)
        idle_cpu = (c1 - c0) / (t1 - t0) * 100.0

        tmux.send("Escape")
    finally:
        tmux.close()

    print("solvane in tmux, 80x25")
    print("  start to first full frame:    %.1f ms" % (first_frame * 1000.0))
    print("  bytes per highlight move:     mean %.1f, min %d, max %d (%d moves)"
          % (sum(sizes) / len(sizes), min(sizes), max(sizes), len(sizes)))
    print("  CPU while waiting for a key:  %.3f%% of one core over %.1f s" % (idle_cpu, t1 - t0))


if __name__ == "__main__":
    main()
