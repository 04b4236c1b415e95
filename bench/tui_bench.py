#!/usr/bin/env python3
"""Times the terminal viewer on a pseudo-terminal of 200 x 50.

Usage: bench/tui_bench.py [--first-screen] KESA LOG

Prints: the time from exec to the first complete screen beside less's on the same file and
terminal (the median of 10 runs each, kesa and less alternating), to the last page after G
while the index still runs, to the first screen of --level error and to its final row count
(beside the time of `kesa --plain --level error` on the same file), the bytes written for one
Down key, and the peak resident memory after paging to the end and back.

With --first-screen only the first-screen comparison runs, and its last line is
"first-screen-ms KESA_MEDIAN LESS_MEDIAN" (what bench/run.sh reads).
"""
import os
import pty
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import time
import fcntl
import termios

HINT = "? help".encode()
LESS = shutil.which("less") or "/usr/bin/less"


FIRST_SCREEN_RUNS = 10


def spawn(kesa, args):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        # less as it comes: no input preprocessor, no options from the environment.
        for name in ("LESS", "LESSOPEN", "LESSCLOSE"):
            os.environ.pop(name, None)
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


def first_screen(program, log, drawn):
    """Milliseconds from exec until drawn(bytes so far) holds; the program is then ended."""
    start = time.monotonic()
    pid, fd = spawn(program, [log])
    seconds, out = read_until(fd, drawn)
    elapsed = time.monotonic() - start
    stop(pid, fd)
    if seconds is None:
        sys.exit(f"tui_bench: {program} drew no first screen")
    return elapsed * 1000, out


def compare_first_screens(kesa, log):
    """Medians of alternating first screens of kesa and less; prints and returns them."""
    # less ends its first screen with the prompt, which names the file.
    name = os.path.basename(log).encode()
    kesa_ms, less_ms, indexing = [], [], False
    for _ in range(FIRST_SCREEN_RUNS):
        ms, out = first_screen(kesa, log, lambda b: HINT in b)
        kesa_ms.append(ms)
        indexing = indexing or b"indexing" in out
        less_ms.append(first_screen(LESS, log, lambda b: name in b)[0])
    k, l = statistics.median(kesa_ms), statistics.median(less_ms)
    print(f"first screen: {k:.1f} ms, less {l:.1f} ms ({k / l:.2f}x less's time; medians of "
          f"{FIRST_SCREEN_RUNS} alternating runs; index still running: {indexing})")
    return k, l


def main():
    args = sys.argv[1:]
    only_first = args[:1] == ["--first-screen"]
    if only_first:
        args = args[1:]
    kesa, log = args[0], args[1]

    k, l = compare_first_screens(kesa, log)
    if only_first:
        print(f"first-screen-ms {k:.1f} {l:.1f}")
        return

    pid, fd = spawn(kesa, [log])
    _, out = read_until(fd, lambda b: HINT in b)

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
