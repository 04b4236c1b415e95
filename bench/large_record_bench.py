#!/usr/bin/env python3
"""Times kesa on one large record of many small values.

Usage: bench/large_record_bench.py --make LOG [SHAPE]
       bench/large_record_bench.py KESA LOG [RUNS]

--make writes LOG: one large record just under the 8 MiB record cap, then one small record. SHAPE
is that of the large one: zeros (the default), {"msg":"big","a":[0,0,...]} of 4,194,254 zeros
(8,388,527 bytes); arrays, 600,000 arrays [1,2,3] in "a"; string, one string of 7 MiB in "s";
wide, an object of 100,000 keys "keyN", each [0].

Otherwise it measures, RUNS times each (default 3):
  - the terminal viewer's first screen on a 200x50 pseudo-terminal: from exec until the frame
    shows the large record's row and the status line's hint, with the viewer's peak resident
    memory (VmHWM) at that moment;
  - then, in the same viewer, Enter on the large record: from the key until its detail's title
    is drawn, with the viewer's VmHWM after it;
  - browser mode's page of one row, the large record's (GET api/v1/views/all/rows?limit=1), and
    its record detail (GET api/v1/records/r:0000000000000000): `KESA --web` on LOG, asked by
    curl, timed from the connection to the answer's last byte, with the server's VmHWM after the
    last one (one server for each).
Before them it prints
    row-page MEAN_S STDDEV_S PEAK_KIB
and its last three lines are what bench/run.sh reads:
    first-screen MEDIAN_MS STDDEV_MS PEAK_KIB
    viewer-detail MEDIAN_MS STDDEV_MS PEAK_KIB
    record-detail MEAN_S STDDEV_S PEAK_KIB
"""
import os
import statistics
import subprocess
import sys
import time

from download_bench import Server
from tui_bench import HINT, peak_rss_kib, read_until, spawn, stop

ZEROS = 4_194_254


SHAPES = {
    "zeros": lambda: b'{"msg":"big","a":[' + b"0," * (ZEROS - 1) + b"0]}",
    "arrays": lambda: b'{"msg":"big","a":[' + b",".join([b"[1,2,3]"] * 600_000) + b"]}",
    "floats": lambda: b'{"msg":"big","a":[' + b",".join([b"-1.25e-3"] * 930_000) + b"]}",
    "string": lambda: b'{"msg":"big","s":"' + b"s" * (7 << 20) + b'"}',
    # é ж 中 € 😀: 14 bytes.
    "utf8": lambda: (b'{"msg":"big","s":"' + "\u00e9\u0436\u4e2d\u20ac\U0001f600".encode() *
                     ((7 << 20) // 14) + b'"}'),
    "escapes": lambda: b'{"msg":"big","s":"' + b'a\\n\\u00e9\\"' * ((7 << 20) // 11) + b'"}',
    "wide": lambda: b'{"msg":"big"' + b"".join(b',"key%d":[0]' % i for i in range(100_000)) + b"}",
}


def make(path, shape="zeros"):
    tmp = "%s.tmp.%d" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(SHAPES[shape]() + b"\n")
        f.write(b'{"msg":"small","level":"info"}\n')
    os.replace(tmp, path)


def first_screens(kesa, log, runs):
    """For the first screens and then the details of `runs` viewers: (median ms, standard
    deviation ms, largest VmHWM in KiB) of each."""
    times, peak = [], 0
    detail_times, detail_peak = [], 0
    for _ in range(runs):
        pid, fd = spawn(kesa, [log])
        seconds, _ = read_until(fd, lambda b: HINT in b and b"big" in b, 600.0)
        rss = peak_rss_kib(pid)
        if seconds is None:
            stop(pid, fd)
            sys.exit("large_record_bench: the viewer drew no row of the large record")
        os.write(fd, b"\r")
        detail_seconds, _ = read_until(fd, lambda b: b"JSON object" in b, 600.0)
        detail_rss = peak_rss_kib(pid)
        stop(pid, fd)
        if detail_seconds is None:
            sys.exit("large_record_bench: the viewer drew no detail of the large record")
        times.append(seconds * 1000)
        peak = max(peak, rss)
        detail_times.append(detail_seconds * 1000)
        detail_peak = max(detail_peak, detail_rss)
        print("viewer first screen: %.1f ms, VmHWM %d KiB; detail: %.1f ms, VmHWM %d KiB" %
              (times[-1], rss, detail_times[-1], detail_rss))

    def stats(values, most):
        sd = statistics.stdev(values) if len(values) > 1 else 0.0
        return statistics.median(values), sd, most

    return stats(times, peak), stats(detail_times, detail_peak)


def served(kesa, log, path, runs, what):
    """(mean s, standard deviation s, the server's VmHWM in KiB) of `runs` requests of `path` to
    one server of LOG: each timed by curl from its connection to the answer's last byte, which
    leaves out the start of curl's own process (about 25 ms here, more than a small answer)."""
    server = Server(kesa, log)
    try:
        url = "http://%s%s%s" % (server.host, server.base, path)
        times = []
        for _ in range(runs):
            started = time.monotonic()
            status, size, total = subprocess.run(
                ["curl", "-sS", "-o", "/dev/null", "-w",
                 "%{http_code} %{size_download} %{time_total}", url],
                check=True, capture_output=True, text=True).stdout.split()
            wall = time.monotonic() - started
            if status != "200":
                sys.exit("large_record_bench: the %s answered %s" % (what, status))
            times.append(float(total))
            print("%s: %s bytes in %.3f s (%.3f s with curl's start)" %
                  (what, size, times[-1], wall))
        peak = int(server.peak_rss().split()[0])
    finally:
        server.stop()
    sd = statistics.stdev(times) if len(times) > 1 else 0.0
    return statistics.mean(times), sd, peak


def record_details(kesa, log, runs):
    """Browser mode's detail of the large record, as served() times it."""
    return served(kesa, log, "api/v1/records/r:0000000000000000", runs, "record detail")


def row_pages(kesa, log, runs):
    """Browser mode's page of one row, the large record's, as the page asks for rows of the
    unfiltered view with the columns the server chose, timed as served() times it."""
    return served(kesa, log, "api/v1/views/all/rows?limit=1&direction=next", runs, "row page")


def main():
    if sys.argv[1] == "--make":
        return make(*sys.argv[2:4])
    kesa, log = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    screen, viewer_detail = first_screens(kesa, log, runs)
    rows = row_pages(kesa, log, runs)
    detail = record_details(kesa, log, runs)
    print("row-page %.6f %.6f %d" % rows)
    print("first-screen %.1f %.1f %d" % screen)
    print("viewer-detail %.1f %.1f %d" % viewer_detail)
    print("record-detail %.6f %.6f %d" % detail)


if __name__ == "__main__":
    main()
