#!/usr/bin/env python3
"""Figures for the terminal backend on real terminals (no pass/fail):

- bytes written to the terminal per highlight move of a menu bar, in tmux
  (counted by the backend: PCR_TERMINAL_BYTES names a file that gets one line
  per frame);
- CPU used while the program waits for a key, in tmux (/proc/PID/stat);
- key latency: from a key written into a pseudo-terminal to the frame it
  causes coming out of it.

Usage: terminal_bench.py HIGHLIGHT_BAR [moves]
"""
import fcntl
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import time

PROGRAM = os.path.abspath(sys.argv[1])
MOVES = int(sys.argv[2]) if len(sys.argv) > 2 else 50
SOCKET = "pcr-bench-%d" % os.getpid()


def tmux(*args):
    return subprocess.run(["tmux", "-L", SOCKET, *args], capture_output=True, text=True, check=True).stdout


def wait_for(pred, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.005)
    raise SystemExit("timed out")


def frames(path):
    with open(path) as f:
        return [int(line.split()[1]) for line in f if line.startswith("frame ")]


def cpu_seconds(pid):
    """CPU time used so far: from the scheduler's nanosecond count, else from clock ticks."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0]) / 1e9
    except OSError:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def in_tmux():
    stats = tempfile.NamedTemporaryFile(prefix="pcr-bytes-", delete=False).name
    try:
        tmux("new-session", "-d", "-s", "b", "-x", "80", "-y", "25",
             "exec env PCR_TERMINAL_BYTES=%s %s" % (stats, PROGRAM))
        pid = int(tmux("display", "-p", "-t", "b", "#{pane_pid}").strip())
        wait_for(lambda: len(frames(stats)) >= 1)
        first = frames(stats)[0]
        sizes = []
        for _ in range(MOVES):
            before = len(frames(stats))
            tmux("send-keys", "-t", "b", "Right")
            wait_for(lambda: len(frames(stats)) > before)
            sizes.append(sum(frames(stats)[before:]))
        print("first full frame (80x25):      %d bytes" % first)
        print("bytes per highlight move:      mean %.1f, min %d, max %d over %d moves"
              % (statistics.mean(sizes), min(sizes), max(sizes), len(sizes)))

        time.sleep(0.5)
        t0, c0 = time.monotonic(), cpu_seconds(pid)
        time.sleep(3.0)
        t1, c1 = time.monotonic(), cpu_seconds(pid)
        print("CPU while waiting for a key:   %.3f%% of one core (%.1f ms in %.1f s)"
              % (100.0 * (c1 - c0) / (t1 - t0), (c1 - c0) * 1000, t1 - t0))
        tmux("send-keys", "-t", "b", "Escape")
        time.sleep(0.1)
    finally:
        subprocess.run(["tmux", "-L", SOCKET, "kill-server"], capture_output=True)
        os.unlink(stats)


def on_pty():
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, b"\x19\x00\x50\x00\x00\x00\x00\x00")   # 25 rows, 80 columns

    def controlling():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    child = subprocess.Popen([PROGRAM], stdin=slave, stdout=slave, stderr=slave, preexec_fn=controlling)
    os.close(slave)

    def drain(timeout):
        got = b""
        while select.select([master], [], [], timeout)[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            timeout = 0.02
        return got

    drain(1.0)   # the first frame
    latencies, sizes = [], []
    for i in range(MOVES):
        time.sleep(0.03)   # let it settle into its waiting state
        t = time.perf_counter()
        os.write(master, b"\x1b[C")
        if not select.select([master], [], [], 2.0)[0]:
            raise SystemExit("no frame after a key")
        latencies.append((time.perf_counter() - t) * 1000.0)
        sizes.append(len(drain(0.01)))
    os.write(master, b"\x1b")
    child.wait(timeout=5)
    os.close(master)
    latencies.sort()
    print("key to frame on a pty:         median %.2f ms, 90%% %.2f ms, max %.2f ms over %d keys"
          % (statistics.median(latencies), latencies[int(len(latencies) * 0.9) - 1], latencies[-1], len(latencies)))
    print("bytes per move on the pty:     mean %.1f" % statistics.mean(sizes))


if __name__ == "__main__":
    in_tmux()
    on_pty()
