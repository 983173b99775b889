"""A detached tmux session on a server of its own, for the end-to-end tests
and the benchmarks that type at a program in a terminal and read the screen
back."""
import os
import shutil
import subprocess
import tempfile
import time


class Tmux:
    """A bash shell in a session of `size` columns and rows, with `prompt` as
    its prompt; the session's server lives in a folder of its own, removed by
    close(). `target` names the session's pane for commands run()."""

    target = "t"

    def __init__(self, size=(80, 25), prompt="$ "):
        self.rows = size[1]
        self.dir = tempfile.mkdtemp(prefix="tmux-session-")
        self.env = dict(os.environ, TMUX_TMPDIR=self.dir)
        self.env.pop("TMUX", None)
        self.run("-f", "/dev/null", "new-session", "-d", "-x", str(size[0]), "-y", str(size[1]), "-s", self.target,
                 "bash --norc --noprofile")
        self.send("PS1='%s'" % prompt, "Enter")
        self.wait(lambda: any(line.startswith(prompt.rstrip()) for line in self.lines()), "the shell's prompt")

    def run(self, *args):
        return subprocess.run(["tmux", "-L", "t"] + list(args), env=self.env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout

    def lines(self, colours=False):
        """The screen's rows, with their colour sequences when asked."""
        out = self.run("capture-pane", "-p", "-t", self.target, *(["-e", "-N"] if colours else []))
        return (out.split("\n") + [""] * self.rows)[:self.rows]

    def keypad(self):
        return self.run("display-message", "-p", "-t", self.target, "#{keypad_flag}").strip() == "1"

    def cursor(self):
        x, y, flag = self.run("display-message", "-p", "-t", self.target,
                              "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(x), int(y), flag == "1"

    def send(self, *keys):
        self.run("send-keys", "-t", self.target, *keys)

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
