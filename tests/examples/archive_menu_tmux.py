#!/usr/bin/env python3
"""Runs the archive-menu example in a detached 80x25 tmux session on an
archive, types keys at it and checks the bar it shows, the name printed under
the bar once the terminal is given back, and the exit status.

usage: archive_menu_tmux.py ARCHIVE_MENU ARCHIVE
"""
import os
import sys
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TESTS, "support"))
from tmux_session import Tmux  # noqa: E402

NAMES = ["notes.txt", "tiny.dat", "mixed.bin", "a-rather-long-file-name.txt"]  # made/zipped.zip
BAR = ("Entry: " + "".join(" %s " % name for name in NAMES)).rstrip()

# keys (one send-keys each), the line printed under the bar, the exit status
CASES = [
    ([["Right", "Right"], ["Enter"]], "mixed.bin  Stored, 200 bytes", 0),
    ([["Left"], ["Enter"]], "a-rather-long-file-name.txt  Stored, 48 bytes", 0),
    ([["-"]], "a-rather-long-file-name.txt  Stored, 48 bytes", 0),  # the first of '-', '.', digits, capitals ...
    ([["."]], "notes.txt  Deflate, 591 bytes", 0),                 # a hot key several items share: the first
    ([["Right"], ["Escape"]], None, 1),
]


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
