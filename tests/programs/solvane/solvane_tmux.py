#!/usr/bin/env python3
"""Runs solvane in a detached tmux session of 80x24, the smallest it takes, types keys at it and checks
the screen tmux shows (text and colours), the shell prompt's position and the
terminal's modes after it ends, and, with standard output redirected, the
bytes in the file.

usage: solvane_tmux.py SOLVANE CASE
"""
import os
import shutil
import subprocess
import sys
import tempfile

TESTS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TESTS, "support"))
from tmux_session import Tmux, cells_of as row_cells  # noqa: E402

PROMPT = "PROMPT$ "
ITEMS = ["Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "eTa", "tHeta", "Iota", "Kappa"]
HELP = [
    "This is a brief demo of the BarMenu routine.  As you might guess, it provides",
    "support for bar-style menus.  You can use the left and right arrows, space",
    "and backspace, or tab and back-tab to move the highlight.  If you prefer,",
    "you can just press the first capitalized letter in the name of your choice.",
    "The <ESC> key aborts without picking anything.",
]
ESC_LINE = "You pressed <ESC>, so no item was selected."

# case: (keys for send-keys, one send each, picked position or 0 for Esc,
#        highlighted position at the end)
CASES = {
    "enter": ([["Enter"]], 1, 1),
    "left_enter": ([["Left"], ["Enter"]], 10, 10),
    "t": ([["t"]], 7, 7),
    "upper_t": ([["T"]], 7, 7),
    "alt_t": ([["M-t"]], 7, 7),
    "h": ([["h"]], 8, 8),
    "esc_after_moves": ([["Right", "Right"], ["Escape"]], 0, 3),
    "redirected": ([["h"]], 8, 8),
    "keypad_enter": ([["Right"], ["KPEnter"]], 2, 2),
}

# case: (what comes before the program on the command line, terminal size,
#        the one line on standard error)
REFUSALS = {
    "dumb_term": ("TERM=dumb", (80, 25),
                  "solvane: TERM is dumb; needs a terminal with cursor and colour sequences"),
    "no_term_var": ("env -u TERM", (80, 25),
                    "solvane: TERM is not set; needs a terminal with cursor and colour sequences"),
    "too_small": ("", (60, 20), "solvane: terminal is 60 \u00d7 20; needs at least 80 \u00d7 24"),
    "one_row_short": ("", (80, 23), "solvane: terminal is 80 \u00d7 23; needs at least 80 \u00d7 24"),
    "one_column_short": ("", (79, 24), "solvane: terminal is 79 \u00d7 24; needs at least 80 \u00d7 24"),
}
# The smallest terminal solvane runs on, the usual size of a new terminal window.
SMALLEST = (80, 24)
COOKED_MODES = ["icanon", "echo", "isig", "icrnl", "opost"]
MODES_COMMAND = "stty -a | tr ' ;' '\\n\\n' | grep -xE -- '-?(icanon|echo|isig|icrnl|opost)' | tr '\\n' ' '"


def bar_text():
    text = "Pick One: " + "".join(" %s " % item for item in ITEMS)
    return text + " " * (80 - len(text))


def item_cells(position):
    """1-based first and last column of an item with its two blanks."""
    column = 11
    for item in ITEMS[: position - 1]:
        column += len(item) + 2
    return column, column + len(ITEMS[position - 1]) + 1


def result_line(position):
    if position == 0:
        return ESC_LINE
    return 'You picked item %d, which is "%s"' % (position, ITEMS[position - 1])


def cells_of(line):
    """A captured line (capture-pane -e) as (character, foreground, background)
    per column; colours as SGR numbers, bold folded into the bright range."""
    return [(c.char, c.fg + 60 if c.bold and 30 <= c.fg <= 37 else c.fg, c.bg) for c in row_cells(line)]


failures = []


def check(ok, message):
    if not ok:
        failures.append(message)


def check_bar(tmux, highlighted):
    row = cells_of(tmux.lines(colours=True)[0])
    text = "".join(c for c, _, _ in row)
    check(text == bar_text(), "bar text %r" % text)
    first, last = item_cells(highlighted)
    for column, (_, fg, bg) in enumerate(row[:80], start=1):
        want = (97, 44) if first <= column <= last else (37, 44)
        if (fg, bg) != want:
            check(False, "column %d of the bar has colours %s, not %s" % (column, (fg, bg), want))
            break


def highlight_at(tmux, position):
    row = cells_of(tmux.lines(colours=True)[0])
    first, last = item_cells(position)
    return len(row) >= last and all(row[c - 1][1] == 97 for c in range(first, last + 1))


def no_terminal(solvane):
    """Without a controlling terminal solvane says so in one line on standard
    error and exits with status 1, writing nothing to standard output."""
    p = subprocess.run([solvane], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       start_new_session=True, timeout=10)
    check(p.returncode == 1, "exit status %d" % p.returncode)
    check(p.stdout == b"", "standard output holds %r" % p.stdout)
    lines = p.stderr.decode(errors="replace").splitlines()
    check(len(lines) == 1 and lines[0].strip() != "", "standard error holds %r" % p.stderr)


def refused(solvane, case):
    """On a terminal it cannot lay the demo out on, solvane says why in one
    line on standard error and exits with status 1, before drawing anything
    or changing the terminal's modes."""
    prefix, size, message = REFUSALS[case]
    out_dir = tempfile.mkdtemp(prefix="solvane-out-")
    out, err = os.path.join(out_dir, "out"), os.path.join(out_dir, "err")
    tmux = Tmux(size, PROMPT)
    try:
        command = "%s '%s' > '%s' 2> '%s'; echo \"rc=$? modes=$(%s)\"" % (prefix, solvane, out, err, MODES_COMMAND)
        tmux.send(command, "Enter")
        tmux.wait(lambda: any(l.startswith("rc=") for l in tmux.lines()), "the exit status")
        lines = tmux.lines()
        at = next(n for n, l in enumerate(lines) if l.startswith("rc="))
        status = lines[at]
        check(status.startswith("rc=1 "), "exit status: %r" % status)
        check(sorted(status.split("modes=", 1)[1].split()) == sorted(COOKED_MODES), "terminal modes: %r" % status)
        typed = (PROMPT + prefix).rstrip()
        check(any(l.startswith(typed) for l in lines[:at]) and lines[at - 1].strip() != "",
              "the screen not as it was, the command line above the status: %r" % lines[: at + 1])
        check(not tmux.keypad(), "keypad mode left alone")
        with open(err, "rb") as f:
            data = f.read()
        check(data == (message + "\n").encode(), "standard error holds %r" % data)
        check(len(data.decode().rstrip("\n")) <= 80, "the message is wider than 80 columns: %r" % data)
        with open(out, "rb") as f:
            data = f.read()
        check(data == b"", "standard output holds %r" % data)
    finally:
        tmux.close()
        shutil.rmtree(out_dir, ignore_errors=True)


def shrink(solvane):
    """Made smaller while the menu waits, the terminal shows what fits of the
    screen; the menu still works and the result comes on row 10."""
    tmux = Tmux(SMALLEST, prompt=PROMPT)
    try:
        tmux.send("clear; '%s'" % solvane, "Enter")
        tmux.wait(lambda: tmux.lines()[0] == bar_text().rstrip() and highlight_at(tmux, 1), "the bar")
        tmux.resize(60, 20)
        tmux.wait(lambda: tmux.lines()[0] == bar_text()[:60].rstrip() and tmux.lines()[2] == HELP[0][:60].rstrip(),
                  "the screen cut to 60 x 20")
        lines = tmux.lines()
        check(lines[2:7] == [h[:60].rstrip() for h in HELP], "help rows at 60 columns: %r" % lines[2:7])
        tmux.send("Right")
        tmux.wait(lambda: highlight_at(tmux, 2), "the highlight on item 2 at 60 columns")
        tmux.send("Enter")
        tmux.wait(lambda: tmux.lines()[10].startswith(PROMPT.rstrip()), "the shell's prompt after the menu")
        check(tmux.lines()[9] == result_line(2), "result row is %r" % tmux.lines()[9])
    finally:
        tmux.close()


def main():
    solvane, case = sys.argv[1], sys.argv[2]
    if case == "no_terminal":
        no_terminal(solvane)
        return report(case)
    if case in REFUSALS:
        refused(solvane, case)
        return report(case)
    if case == "shrink":
        shrink(solvane)
        return report(case)
    keys, picked, highlighted = CASES[case]
    redirected = case == "redirected"
    out_dir = tempfile.mkdtemp(prefix="solvane-out-")
    out_file = os.path.join(out_dir, "out.txt")
    tmux = Tmux(SMALLEST, prompt=PROMPT)
    try:
        command = "clear; '%s'" % solvane + (" > '%s'" % out_file if redirected else "")
        tmux.send(command, "Enter")
        tmux.wait(lambda: tmux.lines()[0] == bar_text().rstrip(), "the bar")
        tmux.wait(lambda: highlight_at(tmux, 1), "the first item's highlight")
        if not redirected:
            tmux.wait(lambda: tmux.lines()[6] == HELP[4], "the help text")
        _, _, visible = tmux.cursor()
        check(not visible, "the cursor is shown while the menu waits")
        check(tmux.keypad(), "the keypad is not in application mode while the menu waits")

        for group in keys:
            tmux.send(*group)
        result_row = 10 if not redirected else None
        prompt_row = 11 if not redirected else 10
        tmux.wait(lambda: tmux.lines()[prompt_row - 1].startswith(PROMPT.rstrip()), "the shell's prompt after the menu")

        lines = tmux.lines()
        check_bar(tmux, highlighted)
        check(lines[1] == "", "row 2 is %r" % lines[1])
        if redirected:
            check(all(line == "" for line in lines[1:9]), "rows 2-9 are not blank: %r" % lines[1:9])
        else:
            check(lines[2:7] == HELP, "help rows 3-7 are %r" % lines[2:7])
            check(all(line == "" for line in lines[7:9]), "rows 8-9 are not blank: %r" % lines[7:9])
            check(lines[result_row - 1] == result_line(picked), "result row is %r" % lines[result_row - 1])
        x, y, visible = tmux.cursor()
        check((x, y) == (len(PROMPT), prompt_row - 1), "cursor after the prompt is at %d,%d" % (x, y))
        check(visible, "the cursor is hidden after the program ended")
        check(not tmux.keypad(), "the keypad is still in application mode after the program ended")

        # The exit status and the terminal's modes, asked in the same pane.
        tmux.send("echo \"rc=$? modes=$(%s)\"" % MODES_COMMAND, "Enter")
        tmux.wait(lambda: any(l.startswith("rc=") for l in tmux.lines()), "the exit status and modes")
        status = next(l for l in tmux.lines() if l.startswith("rc="))
        check(status.startswith("rc=0 "), "exit status: %r" % status)
        modes = status.split("modes=", 1)[1].split()
        check(sorted(modes) == sorted(COOKED_MODES), "terminal modes %s" % modes)

        if redirected:
            with open(out_file, "rb") as f:
                data = f.read()
            want = "".join(line + "\r\n" for line in HELP + [result_line(picked)]).encode()
            check(data == want, "standard output holds %r" % data)
    finally:
        tmux.close()
        shutil.rmtree(out_dir, ignore_errors=True)
    return report(case)


def report(case):
    for f in failures:
        print("FAIL:", f)
    print("%s: %s" % (case, "ok" if not failures else "%d failed checks" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
