#!/usr/bin/env python3
"""Times the terminal viewer on a pseudo-terminal of 200 x 50.

Usage: bench/tui_bench.py KESA LOG

Prints: the time from exec to the first complete screen, to the last page after G while the
index still runs, to the first screen of --level error and to its final row count (beside the
time of `kesa --plain --level error` on the same file), the bytes written for one Down key,
and the peak resident memory after paging to the end and back.
"""
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import time
import fcntl
import termios

HINT = "? help".encode()


def spawn(kesa, args):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execv(kesa, [kesa] + args)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    os.kill(pid, signal.SIGWINCH)
    return pid, fd


def read_until(fd, pred, limit=60.0):
    """Reads until pred(bytes so far) holds; returns (seconds, bytes)."""
    start = time.monotonic()
    out = b""
    while time.monotonic() - start < limit:
        r, _, _ = select.select([fd], [], [], 0.01)
        if r:
            try:
                out += os.read(fd, 1 << 20)
            except OSError:
                break
        if pred(out):
            return time.monotonic() - start, out
    return None, out


def drain(fd, seconds):
    """Reads whatever comes for `seconds`."""
    return read_until(fd, lambda _: False, seconds)[1]


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def stop(pid, fd):
    os.write(fd, b"q")
    drain(fd, 0.3)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)


def main():
    kesa, log = sys.argv[1], sys.argv[2]

    start = time.monotonic()
    pid, fd = spawn(kesa, [log])
    _, out = read_until(fd, lambda b: HINT in b)
    first = time.monotonic() - start
    indexing = b"indexing" in out
    print(f"first screen: {first * 1000:.1f} ms (index still running: {indexing})")

    first_bytes = len(out)
    os.write(fd, b"G")
    # The last page replaces every row: most of the bytes of a whole frame.
    t, out = read_until(fd, lambda b: len(b) > first_bytes // 2)
    print(f"G (last page) drawn after: {t * 1000:.1f} ms" if t else "G: no frame")
    drain(fd, 0.5)

    os.write(fd, b"g")
    drain(fd, 0.5)
    os.write(fd, b"\x1b[B")
    down = drain(fd, 0.25)
    print(f"bytes for one Down key (200x50, within 250 ms, status updates included): {len(down)}")

    for _ in range(3):
        os.write(fd, b"G")
        drain(fd, 0.3)
        os.write(fd, b"g")
        drain(fd, 0.3)
    print(f"peak RSS after paging to the end and back: {peak_rss_kib(pid) / 1024:.1f} MiB")
    stop(pid, fd)

    start = time.monotonic()
    pid, fd = spawn(kesa, ["--level", "error", log])
    _, out = read_until(fd, lambda b: HINT in b and b"ERROR" in b)
    print(f"--level error first screen with rows: {(time.monotonic() - start) * 1000:.1f} ms")
    stop(pid, fd)

    # The final count is read from the screen as tmux keeps it (the pty shows only differences).
    sock = f"kesa-bench-{os.getpid()}"
    tmux = ["tmux", "-L", sock, "-f", "/dev/null"]
    start = time.monotonic()
    subprocess.run(tmux + ["new-session", "-d", "-x", "200", "-y", "50",
                           f"'{kesa}' --level error '{log}'; sleep 600"], check=True)
    counted = None
    while time.monotonic() - start < 600:
        screen = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True).stdout
        if re.search(rb"\xc2\xb7 [0-9,]+ rows", screen):
            counted = time.monotonic() - start
            break
        time.sleep(0.02)
    subprocess.run(tmux + ["kill-server"], check=False)
    print(f"--level error final row count after: {counted:.2f} s" if counted else "no final count")

    start = time.monotonic()
    subprocess.run([kesa, "--plain", "--level", "error", log], stdout=subprocess.DEVNULL, check=False)
    plain = time.monotonic() - start
    if counted:
        print(f"kesa --plain --level error: {plain:.2f} s (count speed ratio {plain / counted:.2f})")


if __name__ == "__main__":
    main()
