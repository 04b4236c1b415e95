#!/usr/bin/env python3
"""Times browser-mode export downloads against the core's export of the same view.

Usage: bench/download_bench.py KESA LOG [FORMAT] [RUNS] [--against OTHER_KESA]
       bench/download_bench.py --ceiling LOG [RUNS]

Starts `KESA --web --no-open --port 0 LOG`, asks for an export ticket of the whole log
(FORMAT: jsonl, json, csv or html; default jsonl) and downloads it with curl to /dev/null,
RUNS times (default 3). Prints the bytes, seconds and MB/s (10^6 bytes of the log per
second) of each download and the server's peak resident memory (VmHWM) at the end.

With --against, a server of OTHER_KESA runs beside it and the two are downloaded from in turn,
with a read of LOG (as `cat` does) before each pair; the medians and their ratio follow.

With --ceiling it measures what any download on this machine can reach instead: a minimal
HTTP server in this script sends LOG unchanged with sendfile (no copy through user space) and
curl fetches it the same way, RUNS times.
"""
import http.client
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import threading
import time


def curl_seconds(url):
    """Downloads `url` with curl to /dev/null; the bytes received and the seconds taken."""
    started = time.monotonic()
    out = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{size_download}", url],
                         check=True, capture_output=True, text=True).stdout
    return out, time.monotonic() - started


def ceiling(log, runs):
    size = os.path.getsize(log)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]

    def serve():
        for _ in range(runs):
            conn, _ = listener.accept()
            with conn, open(log, "rb") as f:
                conn.recv(65536)
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                             b"Connection: close\r\n\r\n" % size)
                conn.sendfile(f)

    server = threading.Thread(target=serve)
    server.start()
    for _ in range(runs):
        out, seconds = curl_seconds("http://127.0.0.1:%d/" % port)
        print("sendfile download: %s bytes in %.3f s, %.0f MB/s of the log"
              % (out, seconds, size / seconds / 1e6))
    server.join()
    listener.close()


class Server:
    """A `KESA --web` server on LOG, started and waited for until its line index is complete."""

    def __init__(self, kesa, log):
        self.process = subprocess.Popen([kesa, "--web", "--no-open", "--port", "0", log],
                                        stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        match = re.search(r"http://127\.0\.0\.1:(\d+)(/\S*)", line)
        if not match:
            self.stop()
            sys.exit("no address in the start line: " + line)
        self.port, self.base = int(match.group(1)), match.group(2)
        self.host = "127.0.0.1:%d" % self.port
        self.headers = {"Host": self.host, "Origin": "http://" + self.host}
        for _ in range(600):
            conn = http.client.HTTPConnection("127.0.0.1", self.port)
            conn.request("GET", self.base + "api/v1/meta", headers=self.headers)
            meta = json.loads(conn.getresponse().read())
            conn.close()
            if meta["index"]["complete"]:
                break
            time.sleep(0.05)

    def download(self, fmt):
        """Asks for an export ticket of the whole log and downloads it: (bytes, seconds)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port)
        body = json.dumps({"format": fmt, "scope": {"kind": "view", "view_id": "all"}})
        conn.request("POST", self.base + "api/v1/exports", body,
                     dict(self.headers, **{"Content-Type": "application/json"}))
        answer = conn.getresponse()
        reply = json.loads(answer.read())
        if answer.status != 200:
            sys.exit("export refused: %s" % reply)
        conn.close()
        url = "http://%s%sapi/v1/exports/%s/download" % (self.host, self.base, reply["ticket"])
        return curl_seconds(url)

    def peak_rss(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for row in status:
                if row.startswith("VmHWM"):
                    return row.split(":", 1)[1].strip()
        return "?"

    def stop(self):
        self.process.terminate()
        self.process.wait()


def compare(kesa, other, log, fmt, runs):
    """Downloads from `kesa` and `other` in turn, RUNS times each, with `cat LOG` as the peer of
    each round, and prints the medians: a figure from a loaded machine means something only
    beside the other binary's and the peer's from the same minutes."""
    log_bytes = os.path.getsize(log)
    servers = [(kesa, Server(kesa, log)), (other, Server(other, log))]
    seconds = {kesa: [], other: [], "cat": []}
    try:
        for _ in range(runs):
            started = time.monotonic()
            with open(log, "rb") as f:
                while f.read(1 << 20):
                    pass
            seconds["cat"].append(time.monotonic() - started)
            for name, server in servers:
                out, taken = server.download(fmt)
                seconds[name].append(taken)
                print("%s: %s download: %s bytes in %.3f s, %.0f MB/s of the log"
                      % (name, fmt, out, taken, log_bytes / taken / 1e6))
        for name in (kesa, other, "cat"):
            print("median %s: %.3f s" % (name, statistics.median(seconds[name])))
        print("%s / %s: %.2fx the time" % (kesa, other, statistics.median(seconds[kesa])
                                            / statistics.median(seconds[other])))
        for name, server in servers:
            print("%s: server peak RSS: %s" % (name, server.peak_rss()))
    finally:
        for _, server in servers:
            server.stop()


def main():
    if sys.argv[1] == "--ceiling":
        return ceiling(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 3)
    args = sys.argv[1:]
    other = None
    if "--against" in args:
        at = args.index("--against")
        other = args[at + 1]
        del args[at:at + 2]
    kesa, log = args[0], args[1]
    fmt = args[2] if len(args) > 2 else "jsonl"
    runs = int(args[3]) if len(args) > 3 else 3
    if other:
        return compare(kesa, other, log, fmt, runs)
    server = Server(kesa, log)
    try:
        log_bytes = os.path.getsize(log)
        for _ in range(runs):
            out, seconds = server.download(fmt)
            print("%s download: %s bytes in %.3f s, %.0f MB/s of the log"
                  % (fmt, out, seconds, log_bytes / seconds / 1e6))
        print("server peak RSS:", server.peak_rss())
    finally:
        server.stop()


if __name__ == "__main__":
    main()
