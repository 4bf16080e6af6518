#!/usr/bin/env python3
"""The maker's servers, simulated: plain HTTP from a folder of a sandbox machine.

    makerserver.py --root <machine>/servers [--addresses 127.0.0.1,127.0.0.2,127.0.0.3]
                   [--lifetime 600] [--max-stall 30] [--watch-pid PID]

Roles. Each server the tool talks to is a role, and each role is a folder under the root:

    config    KIVO_CONFIG_SERVER          web    KIVO_WEB_SERVER
    iplookup  KIVO_IPLOOKUP_SERVER        home   KIVO_HOME_PAGE
    template  KIVO_TEMPLATE_SERVER        ie     KIVO_IE_DOWNLOAD_SERVER
    package   KIVO_PACKAGE_SERVER         flash  KIVO_FLASH_DOWNLOAD_SERVER

Every role listens on a port of its own, chosen by the kernel, and that same port on every
address of --addresses (all loopback), so a variable may name any of them: "GET /a/b" on the
port of role R answers the file <root>/R/a/b on each address. Several addresses let the download
check replace one download host by another in a URL and still reach the same files.

Once every port listens the server prints, one a line, then flushes:

    ROLE <role> <port>        for each role
    ADDRESSES <a> <b> ...     the addresses every port listens on
    READY

It stops on SIGTERM or SIGINT, when --lifetime seconds have passed, or when the --watch-pid
process is gone; it never runs without an end.

Answers. GET, HEAD and POST (the request body is read and ignored) answer the file with
Content-Length; a missing file, a folder or a path that climbs out of the role's folder is 404.
Each answered request appends "<address> <role> <method> <path> <status>" to
<root>/_requests.log, so a test can tell what was fetched.

Misbehaviour. <root>/_behaviour.json, read again for every request (a missing or unreadable file
means none), maps a key to a behaviour. A key is "<role>/<path>" or "<address>/<role>/<path>"
(path without its leading "/"); a key ending in "*" matches every path it starts; an address key
wins over one without, then the longest key. Behaviours (one per entry):

    {"status": 404}                    that status, a short body with Content-Length
    {"no_length": true}                the body without Content-Length, then close
    {"stall": "silent"}                reads the request, answers nothing
    {"stall": "headers"}               headers with Content-Length, then nothing
    {"stall": "body", "bytes": N}      headers, the first N bytes, then nothing
    {"cut": N}                         Content-Length of the whole body, only N bytes, close
    {"trickle_ms": N}                  the body with Content-Length, one byte every N ms

A behaviour may add "size": N to answer N bytes of the pattern i % 251 instead of a file. Stalls
and trickles end after --max-stall seconds or when the server stops, closing the connection.
"""
import argparse
import http.server
import json
import os
import posixpath
import signal
import socket
import sys
import threading
import time
import urllib.parse

ROLES = ["config", "iplookup", "template", "web", "home", "ie", "flash", "package"]
STOP = threading.Event()
LOG_LOCK = threading.Lock()
ARGS = None


def pattern(n):
    return bytes(i % 251 for i in range(n))


def load_behaviours(root):
    try:
        with open(os.path.join(root, "_behaviour.json"), "rb") as f:
            data = json.load(f)
        return data if isinstance(data, dict) else {}
    except (OSError, ValueError):
        return {}


def find_behaviour(behaviours, address, role, path):
    """The entry for this request: address keys first, then the longest matching key."""
    rel = role + "/" + path.lstrip("/")
    for subject in (address + "/" + rel, rel):
        best = None
        for key, value in behaviours.items():
            if not isinstance(value, dict):
                continue
            if key.endswith("*"):
                if subject.startswith(key[:-1]) and (best is None or len(key) > len(best[0])):
                    best = (key, value)
            elif key == subject:
                return value
        if best is not None:
            return best[1]
    return None


def wait_bounded(seconds):
    """Sleeps up to seconds or until the server stops; False when it stopped."""
    return not STOP.wait(max(0.0, seconds))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # one request a connection; the end of a body is the close
    server_version = "KivoMakerServer/1.0"

    def log_message(self, fmt, *args):
        pass

    def log_request_line(self, status):
        line = "%s %s %s %s %s\n" % (self.server.address, self.server.role, self.command,
                                     self.request_path, status)
        with LOG_LOCK:
            try:
                with open(os.path.join(ARGS.root, "_requests.log"), "a", encoding="utf-8") as f:
                    f.write(line)
            except OSError:
                pass

    def head(self, status, length=None):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()

    def body(self, data):
        if self.command != "HEAD" and data:
            self.wfile.write(data)

    def stall(self):
        self.wfile.flush()
        wait_bounded(ARGS.max_stall)
        self.close_connection = True

    def read_file(self, path):
        """The file's bytes, or None when it is missing, a folder or outside the role."""
        parts = [p for p in path.split("/") if p]
        if any(p in (".", "..") or "\\" in p or "\0" in p for p in parts) or not parts:
            return None
        base = os.path.realpath(os.path.join(ARGS.root, self.server.role))
        full = os.path.realpath(os.path.join(base, *parts))
        if not full.startswith(base + os.sep) or not os.path.isfile(full):
            return None
        try:
            with open(full, "rb") as f:
                return f.read()
        except OSError:
            return None

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if 0 < length <= (1 << 20):
            self.rfile.read(length)
        self.do_GET()

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        try:
            self.answer()
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            pass

    def answer(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        self.request_path = posixpath.normpath("/" + path.lstrip("/"))
        behaviour = find_behaviour(load_behaviours(ARGS.root), self.server.address,
                                   self.server.role, path)
        if behaviour is not None and "status" in behaviour:
            status = int(behaviour["status"])
            data = ("status %d\n" % status).encode()
            self.log_request_line(status)
            self.head(status, len(data))
            self.body(data)
            return
        if behaviour is not None and behaviour.get("stall") == "silent":
            self.log_request_line("stall")
            self.stall()
            return
        if behaviour is not None and "size" in behaviour:
            data = pattern(max(0, int(behaviour["size"])))
        else:
            data = self.read_file(path)
        if data is None:
            self.log_request_line(404)
            self.head(404, 0)
            return
        if behaviour is None:
            self.log_request_line(200)
            self.head(200, len(data))
            self.body(data)
        elif behaviour.get("no_length"):
            self.log_request_line("200 no-length")
            self.head(200)
            self.body(data)
        elif behaviour.get("stall") in ("headers", "body"):
            sent = 0 if behaviour["stall"] == "headers" else int(behaviour.get("bytes", len(data) // 2))
            self.log_request_line("200 stall")
            self.head(200, max(len(data), sent + 1))
            self.body(data[:sent])
            self.stall()
        elif "cut" in behaviour:
            sent = max(0, min(int(behaviour["cut"]), len(data)))
            self.log_request_line("200 cut")
            self.head(200, max(len(data), sent + 1))
            self.body(data[:sent])
            self.close_connection = True
        elif "trickle_ms" in behaviour:
            self.log_request_line("200 trickle")
            self.head(200, len(data))
            if self.command == "HEAD":
                return
            pause = max(0, int(behaviour["trickle_ms"])) / 1000.0
            deadline = time.monotonic() + ARGS.max_stall
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                if i + 1 < len(data) and (not wait_bounded(pause) or time.monotonic() > deadline):
                    break
            self.close_connection = True
        else:
            self.log_request_line(200)
            self.head(200, len(data))
            self.body(data)


class RoleServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, role, address, port):
        self.role = role
        self.address = address
        super().__init__((address, port), Handler)


def bind_role(role, addresses):
    """One port, chosen by the kernel on the first address, bound on every address."""
    last = None
    for _ in range(50):
        servers = []
        try:
            servers.append(RoleServer(role, addresses[0], 0))
            port = servers[0].server_address[1]
            for address in addresses[1:]:
                servers.append(RoleServer(role, address, port))
            return port, servers
        except OSError as e:
            last = e
            for s in servers:
                s.server_close()
    raise OSError("cannot bind one port on every address for %s: %s" % (role, last))


def pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def main():
    global ARGS
    parser = argparse.ArgumentParser(description="The maker's servers, simulated.")
    parser.add_argument("--root", required=True)
    parser.add_argument("--addresses", default="127.0.0.1,127.0.0.2,127.0.0.3")
    parser.add_argument("--lifetime", type=float, default=600.0)
    parser.add_argument("--max-stall", type=float, default=30.0)
    parser.add_argument("--watch-pid", type=int, default=0)
    ARGS = parser.parse_args()
    ARGS.root = os.path.abspath(ARGS.root)
    addresses = [a.strip() for a in ARGS.addresses.split(",") if a.strip()]
    for a in addresses:
        if not a.startswith("127."):
            print("makerserver: %s is not a loopback address" % a, file=sys.stderr)
            return 2
    if not addresses or ARGS.lifetime <= 0:
        print("makerserver: needs an address and a positive life time", file=sys.stderr)
        return 2

    signal.signal(signal.SIGTERM, lambda *_: STOP.set())
    signal.signal(signal.SIGINT, lambda *_: STOP.set())

    servers = []
    try:
        for role in ROLES:
            port, bound = bind_role(role, addresses)
            servers += bound
            print("ROLE %s %d" % (role, port))
    except OSError as e:
        print("makerserver: %s" % e, file=sys.stderr)
        for s in servers:
            s.server_close()
        return 1
    print("ADDRESSES " + " ".join(addresses))
    print("READY", flush=True)

    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
               for s in servers]
    for t in threads:
        t.start()
    end = time.monotonic() + ARGS.lifetime
    while not STOP.wait(0.2):
        if time.monotonic() > end or (ARGS.watch_pid > 0 and not pid_alive(ARGS.watch_pid)):
            STOP.set()
    # Every listener stops at once rather than one poll interval after another.
    stoppers = [threading.Thread(target=s.shutdown, daemon=True) for s in servers]
    for t in stoppers:
        t.start()
    for t in stoppers:
        t.join(5)
    for s in servers:
        s.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
