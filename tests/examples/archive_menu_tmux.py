#!/usr/bin/env python3
"""Runs the archive-menu example in a detached 80x25 tmux session on an
archive, types keys at it and checks the bar it shows, the name printed under
the bar once the terminal is given back, and the exit status.

usage: archive_menu_tmux.py ARCHIVE_MENU ARCHIVE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

NAMES = ["notes.txt", "tiny.dat", "mixed.bin", "a-rather-long-file-name.txt"]  # details/zipped.zip
BAR = ("Entry: " + "".join(" %s " % name for name in NAMES)).rstrip()

# keys (one send-keys each), the line printed under the bar, the exit status
CASES = [
    ([["Right", "Right"], ["Enter"]], "mixed.bin", 0),
    ([["Left"], ["Enter"]], "a-rather-long-file-name.txt", 0),
    ([["-"]], "a-rather-long-file-name.txt", 0),  # the first of '-', '.', digits, capitals ...
    ([["."]], "notes.txt", 0),                     # a hot key several items share: the first
    ([["Right"], ["Escape"]], None, 1),
]


class Tmux:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="archive-menu-tmux-")
        self.env = dict(os.environ, TMUX_TMPDIR=self.dir)
        self.env.pop("TMUX", None)
        self.run("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-s", "t",
                 "bash --norc --noprofile")
        self.send("PS1='$ '", "Enter")

    def run(self, *args):
        return subprocess.run(["tmux", "-L", "t"] + list(args), env=self.env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout

    def lines(self):
        return (self.run("capture-pane", "-p", "-t", "t").split("\n") + [""] * 25)[:25]

    def send(self, *keys):
        self.run("send-keys", "-t", "t", *keys)

    def wait(self, predicate, what, timeout=10.0):
        end = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, "\n".join(self.lines())))
            time.sleep(0.02)

    def close(self):
        subprocess.run(["tmux", "-L", "t", "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    program, archive = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []
    for keys, printed, status in CASES:
        tmux = Tmux()
        try:
            tmux.send("clear; '%s' '%s'; echo status=$?" % (program, archive), "Enter")
            tmux.wait(lambda: tmux.lines()[0] == BAR, "the bar")
            for group in keys:
                tmux.send(*group)
                time.sleep(0.1)
            tmux.wait(lambda: any(line.startswith("status=") for line in tmux.lines()), "the end")
            lines = tmux.lines()
            want = ([printed] if printed else []) + ["status=%d" % status]
            if lines[0] != BAR or lines[1:1 + len(want)] != want:
                failures.append("keys %s: screen\n%s\nwanted under the bar: %s" % (keys, "\n".join(lines[:4]), want))
        finally:
            tmux.close()
    for f in failures:
        print("FAIL:", f)
    print("%d of %d cases passed" % (len(CASES) - len(failures), len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
