#!/usr/bin/env python3
"""Times browser-mode export downloads against the core's export of the same view.

Usage: bench/download_bench.py KESA LOG [FORMAT] [RUNS]
       bench/download_bench.py --ceiling LOG [RUNS]

Starts `KESA --web --no-open --port 0 LOG`, asks for an export ticket of the whole log
(FORMAT: jsonl, json, csv or html; default jsonl) and downloads it with curl to /dev/null,
RUNS times (default 3). Prints the bytes, seconds and MB/s (10^6 bytes of the log per
second) of each download and the server's peak resident memory (VmHWM) at the end.

With --ceiling it measures what any download on this machine can reach instead: a minimal
HTTP server in this script sends LOG unchanged with sendfile (no copy through user space) and
curl fetches it the same way, RUNS times.
"""
import http.client
import json
import os
import re
import socket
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


def main():
    if sys.argv[1] == "--ceiling":
        return ceiling(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 3)
    kesa, log = sys.argv[1], sys.argv[2]
    fmt = sys.argv[3] if len(sys.argv) > 3 else "jsonl"
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    server = subprocess.Popen([kesa, "--web", "--no-open", "--port", "0", log],
                              stdout=subprocess.PIPE)
    try:
        line = server.stdout.readline().decode()
        match = re.search(r"http://127\.0\.0\.1:(\d+)(/\S*)", line)
        if not match:
            sys.exit("no address in the start line: " + line)
        port, base = int(match.group(1)), match.group(2)
        host = "127.0.0.1:%d" % port
        log_bytes = None
        headers = {"Host": host, "Origin": "http://" + host}
        for _ in range(600):
            conn = http.client.HTTPConnection("127.0.0.1", port)
            conn.request("GET", base + "api/v1/meta", headers=headers)
            meta = json.loads(conn.getresponse().read())
            conn.close()
            if meta["index"]["complete"]:
                break
            time.sleep(0.05)
        for _ in range(runs):
            conn = http.client.HTTPConnection("127.0.0.1", port)
            body = json.dumps({"format": fmt, "scope": {"kind": "view", "view_id": "all"}})
            conn.request("POST", base + "api/v1/exports", body,
                         dict(headers, **{"Content-Type": "application/json"}))
            answer = conn.getresponse()
            reply = json.loads(answer.read())
            if answer.status != 200:
                sys.exit("export refused: %s" % reply)
            conn.close()
            url = "http://%s%sapi/v1/exports/%s/download" % (host, base, reply["ticket"])
            out, seconds = curl_seconds(url)
            if log_bytes is None:
                log_bytes = os.path.getsize(log)
            print("%s download: %s bytes in %.3f s, %.0f MB/s of the log"
                  % (fmt, out, seconds, log_bytes / seconds / 1e6))
        with open("/proc/%d/status" % server.pid) as status:
            for row in status:
                if row.startswith("VmHWM"):
                    print("server peak RSS:", row.split(":", 1)[1].strip())
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
