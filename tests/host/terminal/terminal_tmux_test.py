#!/usr/bin/env python3
"""End-to-end checks of the terminal backend in tmux, with termdemo.

Each case starts termdemo in a shell inside a detached tmux session of a fixed
size, drives it with keys and signals, and checks the screen (text, colours,
cursor) and the terminal modes it leaves behind. Usage: terminal_tmux_test.py TERMDEMO
"""
import os
import re
import shlex
import signal
import subprocess
import sys
import time

TESTS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TESTS, "support"))
from tmux_session import Tmux  # noqa: E402

DEMO = os.path.abspath(sys.argv[-1]) if len(sys.argv) > 1 else ""
failures = []

# The session the checks look at, and every session started, closed at the end
# also when a case stops half-way.
current = None
sessions = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
    return cond


def wait_for(pred, what, timeout=5.0):
    try:
        current.wait(pred, what, timeout=timeout)
        return True
    except AssertionError as e:
        return check(False, str(e))


def screen():
    return current.lines()


def cursor():
    return current.cursor()


def modes():
    return current.modes()


def cells(row):
    """The cells of one screen row: (char, fg, bg, blink), colours as SGR numbers."""
    return [(c.char, c.fg, c.bg, c.blink) for c in current.cells(row)]


def wrap(demo, args):
    """Runs in the tmux pane: starts the demo on this terminal and reports how
    it left the terminal's modes, each time it stops and when it ends."""
    import termios
    fd = sys.stdin.fileno()
    before = termios.tcgetattr(fd)
    # The demo runs as a job of its own in the foreground, as a shell with job
    # control would run it, but nothing here touches the terminal's modes.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    # A sanitizer's own handlers for the crash signals would report and exit
    # instead of letting the demo die of the signal.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                 "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"]))
    child = subprocess.Popen([demo] + args, preexec_fn=os.setpgrp, env=env)
    os.tcsetpgrp(fd, child.pid)
    while True:
        _, status = os.waitpid(child.pid, os.WUNTRACED)
        os.tcsetpgrp(fd, os.getpgrp())
        now = termios.tcgetattr(fd)
        modes = "SAME" if now == before else "DIFFERENT"
        cooked = (now[3] & termios.ICANON) and (now[3] & termios.ECHO)
        modes += " cooked=%s" % ("yes" if cooked else "no")
        if os.WIFSTOPPED(status):
            print("STOPPED modes=%s" % modes, flush=True)
            sys.stdin.readline()          # Enter resumes it, as fg would
            os.tcsetpgrp(fd, child.pid)
            os.killpg(child.pid, signal.SIGCONT)
            continue
        rc = os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)
        print("rc=%d modes=%s" % (rc, modes), flush=True)
        break
    time.sleep(600)


class Session:
    def __init__(self, args="", cols=80, rows=24):
        global current
        command = " ".join(shlex.quote(a) for a in
                           [sys.executable, os.path.abspath(__file__), "--wrap", DEMO] + args.split())
        current = self.tmux = Tmux((cols, rows), command="bash -c 'ulimit -c 0; exec %s'" % command, status=False)
        sessions.append(self.tmux)
        wait_for(lambda: screen()[0].startswith(" Terminal demo"), "the demo's first frame")
        wait_for(lambda: self.demo_pid() is not None, "the demo's process")

    def demo_pid(self):
        r = subprocess.run(["pgrep", "-P", str(self.tmux.pane_pid()), "-x", "termdemo"], capture_output=True, text=True)
        pids = r.stdout.split()
        return int(pids[0]) if pids else None

    def keys(self, *keys):
        self.tmux.send(*keys)

    def report(self, word):
        """The wrapper's report line starting with `word`: its row and its text."""
        found = {}

        def seen():
            for n, line in enumerate(screen()):
                if line.startswith(word):
                    found["row"], found["line"] = n, line
                    return True
            return False

        wait_for(seen, "the wrapper's " + word + " line")
        return found.get("row"), found.get("line", "")

    def exit_status(self):
        """The demo's exit status, whether the modes were restored, and the row the next output went to."""
        row, line = self.report("rc=")
        m = re.match(r"rc=(\d+) modes=(\w+) cooked=(\w+)", line)
        return (int(m.group(1)), m.group(2) == "SAME" and m.group(3) == "yes", row) if m else (None, False, row)

    def close(self):
        self.tmux.close()


def case_draws_echoes_and_restores():
    s = Session()
    scr = screen()
    check(scr[0] == " Terminal demo: keys are echoed below, Esc ends", "title row")
    check(scr[2].startswith("Colours: 0123456789ABCDEF"), "colour row text")
    check(scr[5].startswith("Glyphs:  \u263a\u263b\u2665\u2591\u2592\u2593\u2588\u2554\u2550\u2557\u03b1\u00df\u2302"),
          "code page glyphs: " + scr[5])
    check(len(scr[23]) == 80 and scr[23][79] == "#", "bottom right cell")
    title = cells(0)
    check(title[1][1:3] == (97, 44), "title bright white on blue: %r" % (title[1],))
    colours = cells(2)
    # PC blue (1) is ANSI 34, PC red (4) is ANSI 31, bright colours 90-97.
    check([c[1] for c in colours[9:25]] == [30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97],
          "foreground colours %r" % [c[1] for c in colours[9:25]])
    backs = cells(3)
    check([c[2] for c in backs[9:17]] == [40, 44, 42, 46, 41, 45, 43, 47], "background colours")
    blink = cells(4)
    check(blink[9][3] and blink[9][1] == 93, "blinking yellow %r" % (blink[9],))
    painted = cells(7)
    check([c[1:3] for c in painted[9:16]] == [(93, 41)] * 4 + [(37, 44)] * 3, "painted block %r" % painted[9:16])
    check(cursor() == (0, 13, True), "cursor at the BIOS position, shown: %r" % (cursor(),))
    check(modes()["keypad"], "application keypad mode while it runs")

    s.keys("a", "A", "Up", "F1", "M-t", "C-a", "BTab", "Home", "NPage", "DC")
    want = "Keys: 5300 5100 4700 0F00 1E01 1400 3B00 4800 1E41 1E61"
    wait_for(lambda: screen()[10].startswith(want), "echoed keys")
    current.send_bytes("\x1b[<0;5;5M\x1b[<0;5;5m\x1b[<2;6;6M")
    wait_for(lambda: screen()[11].startswith("Mouse: L=1 R=1"), "mouse presses")
    s.keys("Escape")
    rc, same, row = s.exit_status()
    check(rc == 0, "exit status 0")
    check(same, "terminal modes restored after Esc")
    check(row == 14, "what follows comes up on the BIOS cursor's row (15), got %r" % (row,))
    check(screen()[0].startswith(" Terminal demo"), "the last frame stays")
    check(cursor()[2], "cursor shown after the end")
    check(not any(modes().values()), "keypad and mouse modes back to normal: %r" % modes())
    after = cells(row)
    check(after and after[0][0] == "r" and after[0][1:4] == (39, 49, False), "default colours afterwards %r" % (after[:1],))
    s.close()


def case_hidden_cursor():
    s = Session("--hide")
    check(not cursor()[2], "cursor hidden while bit 5 of the start line is set")
    s.keys("Escape")
    s.exit_status()
    check(cursor()[2], "cursor shown again afterwards")
    s.close()


def case_signals():
    for name, how in (("INT", "C-c"), ("QUIT", "C-\\"), ("TERM", None), ("HUP", None)):
        s = Session("--hide")
        current.send_bytes("\x1b[<0;5;5M")   # with mouse reporting on
        wait_for(lambda: screen()[11].startswith("Mouse: L=1"), "a click")
        if how:
            s.keys(how)
        else:
            os.kill(s.demo_pid(), getattr(signal, "SIG" + name))
        rc, same, _ = s.exit_status()
        check(rc == 128 + getattr(signal, "SIG" + name), "SIG%s ends the demo by the signal (rc %r)" % (name, rc))
        check(same, "terminal modes restored after SIG" + name)
        check(cursor()[2], "cursor shown after SIG" + name)
        check(not any(modes().values()), "keypad and mouse modes back to normal after SIG%s: %r" % (name, modes()))
        s.close()


def case_crashes():
    """A crash gives the terminal back before the default action ends the demo:
    abort(), an access fault and an uncaught exception from inside, the other
    fatal signals sent from outside."""
    for what, sig, how in (("abort()", "ABRT", "F5"), ("an access fault", "SEGV", "F6"),
                           ("an uncaught exception", "ABRT", "F7"),
                           ("SIGBUS", "BUS", None), ("SIGFPE", "FPE", None), ("SIGILL", "ILL", None)):
        s = Session()
        current.send_bytes("\x1b[<0;5;5M")   # with mouse reporting on
        wait_for(lambda: screen()[11].startswith("Mouse: L=1"), "a click")
        check(modes()["keypad"] and modes()["mouse_standard"], "keypad and mouse modes on before " + what)
        if how:
            s.keys(how)
        else:
            os.kill(s.demo_pid(), getattr(signal, "SIG" + sig))
        rc, same, row = s.exit_status()
        check(rc == 128 + getattr(signal, "SIG" + sig), "%s ends the demo by SIG%s (rc %r)" % (what, sig, rc))
        check(same, "terminal modes back, cooked with echo, after " + what)
        check(cursor()[2], "cursor shown after " + what)
        check(not any(modes().values()), "keypad and mouse modes back to normal after %s: %r" % (what, modes()))
        # What is written next starts on the BIOS cursor's row (14), in the default colours.
        first = 13
        if how == "F7":
            check(screen()[first].startswith("terminate called after throwing"),
                  "the exception's report on the BIOS cursor's row: %r" % screen()[first])
        else:
            check(row == first, "the exit status on the BIOS cursor's row after %s, got %r" % (what, row))
        check(all(c[1:4] == (39, 49, False) for c in cells(row)[:8]), "default colours after %s" % what)
        s.close()


def case_keypad():
    """The keypad in application mode reaches the program as the PC's keypad,
    read through function 00h: Enter as Enter, / with its old scan code."""
    s = Session()
    s.keys("KP7", "KP/", "KP*", "KP-", "KP+", "KP.", "KP0", "KP5", "KPEnter")
    want = "Keys: 1C0D 4C35 5230 532E 4E2B 4A2D 372A 352F 4737"
    wait_for(lambda: screen()[10].startswith(want), "echoed keypad keys")
    s.keys("Escape")
    s.exit_status()
    s.close()


def case_suspend_and_resume():
    s = Session()
    s.keys("C-z")
    _, line = s.report("STOPPED")
    check(line == "STOPPED modes=SAME cooked=yes", "terminal modes restored while stopped: " + line)
    check(cursor()[2], "cursor shown while stopped")
    check(not modes()["keypad"], "normal keypad mode while stopped")
    s.keys("Enter")
    wait_for(lambda: screen()[0].startswith(" Terminal demo") and not any(l.startswith("STOPPED") for l in screen()),
             "the whole screen redrawn on resume")
    s.keys("x")
    wait_for(lambda: screen()[9].startswith("Key: 2D78"), "a key after resuming (raw mode again)")
    check(modes()["keypad"], "application keypad mode again after resuming")
    s.keys("Escape")
    rc, same, _ = s.exit_status()
    check(rc == 0, "exit status 0 after resume")
    check(same, "terminal modes restored after resume and Esc")
    s.close()


def case_resize_redraws():
    s = Session()
    s.keys("b")
    wait_for(lambda: screen()[9].startswith("Key: 3062"), "the key echo")
    current.resize(60, 20)
    wait_for(lambda: screen()[0] == " Terminal demo: keys are echoed below, Esc ends" and
             screen()[9].startswith("Key: 3062") and screen()[2].startswith("Colours: 0123"), "redraw at 60x20")
    current.resize(100, 30)
    wait_for(lambda: screen()[0].startswith(" Terminal demo") and screen()[23].rstrip().endswith("#") and
             len(screen()[23].rstrip()) == 80, "redraw at 100x30, the screen keeping its 80x24 size")
    s.keys("Escape")
    s.exit_status()
    s.close()


def case_no_terminal():
    r = subprocess.run([DEMO], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       start_new_session=True, timeout=10)
    check(r.returncode == 1, "no terminal: exit status 1 (got %d)" % r.returncode)
    lines = r.stderr.splitlines()
    check(len(lines) == 1 and lines[0].startswith("termdemo: "), "no terminal: one line on stderr %r" % r.stderr)
    check(r.stdout == "", "no terminal: nothing on stdout")


def main():
    cases = [case_no_terminal, case_draws_echoes_and_restores, case_hidden_cursor, case_signals, case_crashes,
             case_keypad, case_suspend_and_resume, case_resize_redraws]
    try:
        for case in cases:
            t = time.monotonic()
            case()
            print("%-40s %.2f s" % (case.__name__, time.monotonic() - t))
    finally:
        for session in sessions:
            session.close()
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--wrap":
        wrap(sys.argv[2], sys.argv[3:])
    else:
        main()
