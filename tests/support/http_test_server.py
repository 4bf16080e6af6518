#!/usr/bin/env python3
"""A local HTTP server for tests, on 127.0.0.1 only.

Prints "PORT <n>" once it listens (port 0 = pick a free one), serves until it is killed or its
life time runs out, and answers by path:

  /cl/<n>[/name]          200, Content-Length n, n bytes of the pattern i % 251
  /nocl/<n>[/name]        200, no Content-Length, n bytes, then closes
  /short/<cl>/<n>[/name]  200, Content-Length cl, only n bytes, then closes
  /text/<word>[/name]     200, the word as the body, with Content-Length
  /status/<code>          that status with a small body and Content-Length
  /status-empty/<code>    that status, Content-Length 0
  /empty-nocl             200, no Content-Length, no body
  /stall-head             reads the request, answers nothing
  /stall-body/<cl>/<n>    headers with Content-Length cl, n bytes, then nothing
  /trickle/<cl>           headers with Content-Length cl, then one byte every half second
  /redirect/<rest>        302 to /<rest>
  /echo                   the method, the Content-Type header and the request body, one a line
"""
import argparse
import http.server
import sys
import threading
import time

STOP = threading.Event()
STALL_SECONDS = 30


_BLOCK = bytes(range(251)) * 4096  # a whole number of periods, so blocks join seamlessly


def pattern(n):
    return (_BLOCK * (n // len(_BLOCK) + 1))[:n]


def write_pattern(wfile, n):
    while n > 0:
        piece = _BLOCK[:n]
        wfile.write(piece)
        n -= len(piece)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # one request a connection; the end of a body is the close

    def log_message(self, fmt, *args):
        pass

    def head(self, code, length=None, extra=None):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()

    def stall(self):
        self.wfile.flush()
        deadline = time.monotonic() + STALL_SECONDS
        while not STOP.is_set() and time.monotonic() < deadline:
            time.sleep(0.05)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(min(length, 1 << 20)) if length > 0 else b""

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        parts = [p for p in self.path.split("?")[0].split("/") if p]
        kind = parts[0] if parts else ""
        try:
            if kind == "cl":
                n = int(parts[1])
                self.head(200, n)
                write_pattern(self.wfile, n)
            elif kind == "nocl":
                self.head(200)
                self.wfile.write(pattern(int(parts[1])))
            elif kind == "short":
                self.head(200, int(parts[1]))
                self.wfile.write(pattern(int(parts[2])))
            elif kind == "text":
                data = parts[1].encode()
                self.head(200, len(data))
                self.wfile.write(data)
            elif kind == "status":
                data = b"status body"
                self.head(int(parts[1]), len(data))
                self.wfile.write(data)
            elif kind == "status-empty":
                self.head(int(parts[1]), 0)
            elif kind == "empty-nocl":
                self.head(200)
            elif kind == "stall-head":
                self.stall()
            elif kind == "stall-body":
                self.head(200, int(parts[1]))
                self.wfile.write(pattern(int(parts[2])))
                self.stall()
            elif kind == "trickle":
                n = int(parts[1])
                self.head(200, n)
                for i in range(n):
                    if STOP.wait(0.5):
                        break
                    self.wfile.write(b"t")
                    self.wfile.flush()
            elif kind == "redirect":
                self.head(302, 0, {"Location": "/" + "/".join(parts[1:])})
            elif kind == "echo":
                data = (self.command + "\n" + (self.headers.get("Content-Type") or "") + "\n").encode()
                data += self.body()
                self.head(200, len(data))
                self.wfile.write(data)
            else:
                self.head(404, 0)
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    # Never outlives a test that forgot it.
    timer = threading.Timer(args.lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        STOP.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
