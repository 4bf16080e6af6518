#!/usr/bin/env python3
"""Checks the source tree's layering rules that the compiler cannot see.

- Nothing in src/platform or src/zozurired includes a Qt header.
- Operating-system headers are included only below src/platform/os/posix/.
- Inside src/platform a folder includes only itself and the folders below it
  (client -> {machine, net} -> {os, formats} -> base, log -> os), and no two
  file pairs (x.h with x.cpp) include each other, directly or round a circle.

Usage: check_layering.py SRC_DIR. Prints every breach and exits 1 when there is one.
"""
import os
import re
import sys

SEES = {
    "base": {"base"},
    "formats": {"formats", "base"},
    "os": {"os", "base"},
    "machine": {"machine", "os", "formats", "base"},
    "net": {"net", "os", "formats", "base"},
    "log": {"log", "os", "base"},
    "client": {"client", "machine", "net", "os", "formats", "base"},
}

OS_HEADER = re.compile(
    r"^(sys|netinet|arpa|linux|net)/|^(unistd|fcntl|poll|signal|dirent|pwd|grp|netdb|spawn|dlfcn|"
    r"termios|sched|pthread|ifaddrs|elf|link|syslog|utmp|wait)\.h$"
)
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)|^qt[a-z]*\.h$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def sources(root):
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith((".h", ".cpp")):
                yield os.path.join(folder, name)


def main():
    src = os.path.abspath(sys.argv[1])
    breaches = []
    pairs = {}  # file pair -> file pairs it includes, inside src/platform
    for path in sources(src):
        rel = os.path.relpath(path, src).replace(os.sep, "/")
        text = open(path, encoding="utf-8", errors="replace").read()
        top = rel.split("/")
        in_platform = top[0] == "platform"
        for kind, name in INCLUDE.findall(text):
            if kind == "<":
                if top[0] in ("platform", "zozurired") and QT_HEADER.search(name):
                    breaches.append(f"{rel}: includes Qt header <{name}>")
                if OS_HEADER.search(name) and not rel.startswith("platform/os/posix/"):
                    breaches.append(f"{rel}: includes operating-system header <{name}> outside platform/os/posix/")
                continue
            if not in_platform or not name.startswith("platform/"):
                continue
            folder, target = top[1], name.split("/")[1]
            if target not in SEES.get(folder, set()):
                breaches.append(f"{rel}: platform/{folder} includes the higher {name}")
            me, other = os.path.splitext(rel)[0], os.path.splitext(name)[0]
            if me != other:
                pairs.setdefault(me, set()).add(other)

    # Circles between file pairs: a depth-first walk that meets a pair still on its path.
    state, path = {}, []

    def walk(node):
        state[node] = 1
        path.append(node)
        for nxt in sorted(pairs.get(node, ())):
            if state.get(nxt) == 1:
                circle = path[path.index(nxt):] + [nxt]
                breaches.append("include circle: " + " -> ".join(circle))
            elif nxt not in state:
                walk(nxt)
        path.pop()
        state[node] = 2

    for node in sorted(pairs):
        if node not in state:
            walk(node)

    for line in breaches:
        print(line)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
