#!/usr/bin/env python3
"""Runs solvane on a pseudo-terminal of 80 x 25 and reads everything it writes
with pyte, a VT emulator that, like many terminals, shows the bright colours
90-97 by turning bold on as well. After every move of the highlight, every cell
of the bar must show as the PC shows it: the highlighted item bright white
(bold) on blue, the rest light grey (not bold) on blue. Then the keypad's Enter
picks, and the terminal is left with the default attributes and the cursor
shown.

usage: solvane_pyte.py SOLVANE
"""
import fcntl
import os
import select
import struct
import subprocess
import sys
import termios
import time

try:
    import pyte
except ImportError:
    sys.exit("pyte is missing: install Debian's python3-pyte (scripts/deps.sh does)")

ITEMS = ["Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "eTa", "tHeta", "Iota", "Kappa"]
COLUMNS, ROWS = 80, 25
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL:", message)
    return ok


def item_cells(position):
    """0-based first and last column of an item with its two blanks."""
    column = 10
    for item in ITEMS[: position - 1]:
        column += len(item) + 2
    return column, column + len(ITEMS[position - 1]) + 1


class Program:
    def __init__(self, path):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = dict(os.environ, TERM="xterm")
        self.child = subprocess.Popen([path], stdin=slave, stdout=slave, stderr=slave, env=env,
                                      preexec_fn=controlling_terminal)
        os.close(slave)
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)

    def read(self, timeout):
        if not select.select([self.master], [], [], timeout)[0]:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:   # the program ended and the terminal is gone
            return False
        self.stream.feed(data)
        return bool(data)

    def wait(self, predicate, what, timeout=10.0):
        end = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, "\n".join(self.screen.display)))
            self.read(0.05)

    def send(self, data):
        os.write(self.master, data)

    def bar(self):
        return [self.screen.buffer[0][c] for c in range(COLUMNS)]

    def lit(self, position):
        """Whether the item's cells all show bold, the bright foreground."""
        row = self.bar()
        first, last = item_cells(position)
        return all(row[c].bold for c in range(first, last + 1))

    def settle(self):
        """Reads until the program has written nothing for a moment."""
        while self.read(0.05):
            pass

    def finish(self):
        try:
            status = self.child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.child.kill()
            status = None
        while self.read(0.1):
            pass
        os.close(self.master)
        return status


def check_bar(program, position, when):
    first, last = item_cells(position)
    for column, cell in enumerate(program.bar()):
        lit = first <= column <= last
        want = ("white", "blue", lit)
        got = (cell.fg, cell.bg, cell.bold)
        if not check(got == want, "%s: column %d (%r) shows fg/bg/bold %r, not %r"
                     % (when, column + 1, cell.data, got, want)):
            return


def main():
    program = Program(sys.argv[1])
    try:
        program.wait(lambda: program.screen.display[0].startswith("Pick One:  Alpha") and program.lit(1),
                     "the bar with Alpha highlighted")
        program.settle()
        check_bar(program, 1, "at the start")
        # Right through the whole bar and round to the first item, then Left
        # round to the last: every item lit once and put out again.
        moves = [(b"\x1b[C", n % len(ITEMS) + 1) for n in range(1, len(ITEMS) + 1)]
        moves += [(b"\x1b[D", len(ITEMS)), (b"\x1b[D", len(ITEMS) - 1)]
        for key, position in moves:
            program.send(key)
            program.wait(lambda: program.lit(position), "the highlight on item %d" % position)
            program.settle()
            check_bar(program, position, "highlight on %s" % ITEMS[position - 1])
        program.send(b"\x1bOM")   # the keypad's Enter, in application keypad mode
        status = program.finish()
    except AssertionError as e:
        program.child.kill()
        check(False, str(e))
        status = None
    check(status == 0, "exit status %r" % status)
    picked = len(ITEMS) - 1
    check(program.screen.display[9].rstrip() == 'You picked item %d, which is "%s"' % (picked, ITEMS[picked - 1]),
          "result row is %r" % program.screen.display[9])
    cursor = program.screen.cursor
    check(not cursor.hidden, "the cursor is hidden after the program ended")
    check(not cursor.attrs.bold and cursor.attrs.fg == "default" and cursor.attrs.bg == "default",
          "attributes left behind: %r" % (cursor.attrs,))
    print("solvane_pyte: %s" % ("ok" if not failures else "%d failed checks" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
