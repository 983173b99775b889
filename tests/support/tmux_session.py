"""A detached tmux session on a server of its own, for the end-to-end tests
and the benchmarks that type at a program in a terminal and read the screen
back."""
import collections
import os
import re
import shutil
import subprocess
import tempfile
import time

SGR = re.compile(r"\x1b\[([0-9;]*)m")

# One cell of a captured row: its character, its colours as SGR numbers (39 and
# 49 the defaults, bright colours 90-97 and 100-107, an indexed colour past
# the sixteen as 1000 + its index), bold and blinking.
Cell = collections.namedtuple("Cell", "char fg bg bold blink")


def cells_of(line):
    """A row captured with its colour sequences (capture-pane -e), one Cell per
    column."""
    fg, bg, bold, blink = 39, 49, False, False
    cells = []
    pos = 0
    while pos < len(line):
        m = SGR.match(line, pos)
        if m:
            params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
            i = 0
            while i < len(params):
                p = params[i]
                if p == 0:
                    fg, bg, bold, blink = 39, 49, False, False
                elif p == 1:
                    bold = True
                elif p == 22:
                    bold = False
                elif p == 5:
                    blink = True
                elif p == 25:
                    blink = False
                elif 30 <= p <= 37 or 90 <= p <= 97 or p == 39:
                    fg = p
                elif 40 <= p <= 47 or 100 <= p <= 107 or p == 49:
                    bg = p
                elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                    n = params[i + 2]
                    value = (30 + n if n < 8 else 82 + n) if n < 16 else n + 1000
                    if p == 38:
                        fg = value
                    else:
                        bg = value + 10 if n < 16 else value
                    i += 2
                i += 1
            pos = m.end()
            continue
        cells.append(Cell(line[pos], fg, bg, bold, blink))
        pos += 1
    return cells


class Tmux:
    """A bash shell in a session of `size` columns and rows, with `prompt` as
    its prompt; or, given a `command`, that command alone in the session. The
    session's server lives in a folder of its own, removed by close(). Without
    `status` the session has no status line, so that the pane is the whole
    size. `target` names the session's pane for commands run()."""

    target = "t"

    def __init__(self, size=(80, 25), prompt="$ ", command=None, status=True):
        self.rows = size[1]
        self.dir = tempfile.mkdtemp(prefix="tmux-session-")
        self.env = dict(os.environ, TMUX_TMPDIR=self.dir)
        self.env.pop("TMUX", None)
        options = [] if status else ["start-server", ";", "set-option", "-g", "status", "off", ";"]
        self.run("-f", "/dev/null", *options, "new-session", "-d", "-x", str(size[0]), "-y", str(size[1]),
                 "-s", self.target, command or "bash --norc --noprofile")
        if command is None:
            self.send("PS1='%s'" % prompt, "Enter")
            self.wait(lambda: any(line.startswith(prompt.rstrip()) for line in self.lines()), "the shell's prompt")

    def run(self, *args):
        return subprocess.run(["tmux", "-L", "t"] + list(args), env=self.env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout

    def lines(self, colours=False):
        """The screen's rows, with their colour sequences when asked."""
        out = self.run("capture-pane", "-p", "-t", self.target, *(["-e", "-N"] if colours else []))
        return (out.split("\n") + [""] * self.rows)[:self.rows]

    def cells(self, row):
        """One screen row as Cells. The row is captured alone: in a capture of
        several rows a row's colours can carry on from the row above."""
        out = self.run("capture-pane", "-p", "-e", "-t", self.target, "-S", str(row), "-E", str(row))
        return cells_of(out.rstrip("\n"))

    def keypad(self):
        return self.run("display-message", "-p", "-t", self.target, "#{keypad_flag}").strip() == "1"

    def modes(self):
        """The pane's keypad and mouse reporting modes, as tmux keeps them."""
        names = ("keypad_flag", "mouse_standard_flag", "mouse_any_flag", "mouse_sgr_flag")
        values = self.run("display-message", "-p", "-t", self.target, " ".join("#{%s}" % n for n in names)).split()
        return {n.replace("_flag", ""): v == "1" for n, v in zip(names, values)}

    def pane_pid(self):
        """The process the pane runs (the shell, or the command)."""
        return int(self.run("display-message", "-p", "-t", self.target, "#{pane_pid}").strip())

    def cursor(self):
        x, y, flag = self.run("display-message", "-p", "-t", self.target,
                              "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(x), int(y), flag == "1"

    def send(self, *keys):
        self.run("send-keys", "-t", self.target, *keys)

    def send_bytes(self, text):
        """Types `text` as it is, escape sequences and all."""
        self.run("send-keys", "-t", self.target, "-l", text)

    def resize(self, columns, rows):
        self.run("resize-window", "-t", self.target, "-x", str(columns), "-y", str(rows))
        self.rows = rows

    def wait(self, predicate, what, timeout=10.0, step=0.02):
        """Polls `predicate` every `step` seconds until it holds."""
        end = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, "\n".join(self.lines())))
            time.sleep(step)

    def close(self):
        subprocess.run(["tmux", "-L", "t", "kill-server"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)
