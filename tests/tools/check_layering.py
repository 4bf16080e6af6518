#!/usr/bin/env python3
"""Checks the source tree's layering rules that the compiler cannot see.

Inside src/:
- Nothing in src/platform or src/zozurired includes a Qt header.
- Operating-system headers are included only in a backend folder, src/platform/os/<backend>/.
- A backend folder is private: only its own files include its headers (and, outside src/, the
  backend's own tests in tests/<backend>/), so another backend builds without it.
- Inside src/platform a folder includes only itself and the folders below it
  (client -> {machine, net} -> {os, formats} -> base, log -> os), and no two
  file pairs (x.h with x.cpp) include each other, directly or round a circle.
- The Qt-level logic (core/, logic/, diagnose/, collect/, repair/, object.*, clickhandler.*)
  includes nothing of the windows: no widgets/, app/, no tab and no Qt Widgets header.
- cli/ includes nothing graphical: no widgets/, app/, tab, Qt Widgets or Qt GUI header.

With --tree, sim/, tests/, fuzz/ and bench/ below the source root are checked for the backend rule.

Usage: check_layering.py SRC_DIR [--tree ROOT] [--qt-widgets DIR] [--qt-gui DIR]
       check_layering.py --self-test WORK_DIR SRC_DIR ...   (the same options)
Prints every breach and exits 1 when there is one. --self-test copies the tree into WORK_DIR,
plants one breach of each rule in turn and exits 1 unless each is found and the copy is clean.
"""
import argparse
import os
import re
import shutil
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
    r"termios|sched|pthread|ifaddrs|elf|link|syslog|utmp|wait)\.h$|^(windows|winsock2|ws2tcpip)\.h$"
)
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)|^qt[a-z]*\.h$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)

# The Qt-level logic below the windows, and what none of it may include.
CORE_FOLDERS = ("core", "logic", "diagnose", "collect", "repair")
CORE_FILES = ("object.h", "object.cpp", "clickhandler.h", "clickhandler.cpp")
WINDOW_FOLDERS = ("widgets", "app")
TABS = ("diagnosewindow.h", "repairwindow.h")
OUTSIDE_SRC = ("sim", "tests", "fuzz", "bench")


def sources(root):
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(folder, name)


def module_headers(folder):
    """The header names a Qt module's include folder offers ("QWidget", "qwidget.h")."""
    if not folder or not os.path.isdir(folder):
        return set()
    return set(os.listdir(folder))


def qt_module_of(name, widgets, gui):
    """Which of the two graphical Qt modules a Qt include names; None for another module."""
    if name.startswith("QtWidgets/") or name in widgets:
        return "Qt Widgets"
    if name.startswith("QtGui/") or name in gui:
        return "Qt GUI"
    return None


def includes_window_part(name):
    return name.split("/")[0] in WINDOW_FOLDERS or name in TABS


def check(src, tree=None, widgets=frozenset(), gui=frozenset()):
    breaches = []
    pairs = {}  # file pair -> file pairs it includes, inside src/platform
    for path in sources(src):
        rel = os.path.relpath(path, src).replace(os.sep, "/")
        text = open(path, encoding="utf-8", errors="replace").read()
        top = rel.split("/")
        in_platform = top[0] == "platform"
        in_backend = rel.startswith("platform/os/") and len(top) > 3
        in_core = top[0] in CORE_FOLDERS or rel in CORE_FILES
        in_cli = top[0] == "cli"
        for kind, name in INCLUDE.findall(text):
            if kind == "<":
                if top[0] in ("platform", "zozurired") and QT_HEADER.search(name):
                    breaches.append(f"{rel}: includes Qt header <{name}>")
                if OS_HEADER.search(name) and not in_backend:
                    breaches.append(
                        f"{rel}: includes operating-system header <{name}> outside platform/os/<backend>/")
                module = qt_module_of(name, widgets, gui) if QT_HEADER.search(name) else None
                if in_core and module == "Qt Widgets":
                    breaches.append(f"{rel}: the logic below the windows includes {module} header <{name}>")
                if in_cli and module:
                    breaches.append(f"{rel}: cli/ includes {module} header <{name}>")
                continue
            if (in_core or in_cli) and includes_window_part(name):
                who = "cli/" if in_cli else "the logic below the windows"
                breaches.append(f"{rel}: {who} includes the window part {name}")
            if not name.startswith("platform/"):
                continue
            parts = name.split("/")
            if len(parts) > 3 and parts[1] == "os" and not rel.startswith(f"platform/os/{parts[2]}/"):
                breaches.append(f"{rel}: includes {name}, private to platform/os/{parts[2]}/")
            if not in_platform:
                continue
            folder, target = top[1], parts[1]
            if target not in SEES.get(folder, set()):
                breaches.append(f"{rel}: platform/{folder} includes the higher {name}")
            me, other = os.path.splitext(rel)[0], os.path.splitext(name)[0]
            if me != other:
                pairs.setdefault(me, set()).add(other)

    if tree:
        for outside in OUTSIDE_SRC:
            for path in sources(os.path.join(tree, outside)):
                rel = os.path.relpath(path, tree).replace(os.sep, "/")
                text = open(path, encoding="utf-8", errors="replace").read()
                for kind, name in INCLUDE.findall(text):
                    parts = name.split("/")
                    if kind != '"' or len(parts) < 4 or parts[:2] != ["platform", "os"]:
                        continue
                    if not rel.startswith(f"tests/{parts[2]}/"):
                        breaches.append(
                            f"{rel}: includes {name}, private to platform/os/{parts[2]}/ and tests/{parts[2]}/")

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
    return breaches


# One breach of each rule: the files planted below the copied source root, and a piece of the report.
PLANTED = [
    ({"src/platform/base/planted.cpp": "#include <QString>\n"}, "includes Qt header <QString>"),
    ({"src/platform/machine/planted.cpp": "#include <unistd.h>\n"}, "operating-system header <unistd.h>"),
    ({"src/diagnose/planted.cpp": "#include <sys/stat.h>\n"}, "operating-system header <sys/stat.h>"),
    ({"src/platform/os/planted.cpp": '#include "platform/os/posix/procfs.h"\n'}, "private to platform/os/posix/"),
    ({"src/platform/machine/planted.cpp": '#include "platform/os/posix/procfs.h"\n'},
     "private to platform/os/posix/"),
    ({"src/core/planted.cpp": '#include "platform/os/posix/procfs.h"\n'}, "private to platform/os/posix/"),
    ({"sim/planted.cpp": '#include "platform/os/posix/procfs.h"\n'}, "private to platform/os/posix/"),
    ({"tests/unit/planted_test.cpp": '#include "platform/os/posix/procfs.h"\n'}, "private to platform/os/posix/"),
    ({"src/platform/os/planted.cpp": '#include "platform/machine/machine.h"\n'}, "includes the higher"),
    ({"src/platform/base/planted_a.h": '#include "platform/base/planted_b.h"\n',
      "src/platform/base/planted_b.h": '#include "platform/base/planted_a.h"\n'}, "include circle"),
    ({"src/core/planted.cpp": '#include "widgets/showlabel.h"\n'}, "includes the window part widgets/"),
    ({"src/repair/planted.cpp": '#include "diagnosewindow.h"\n'}, "includes the window part diagnosewindow.h"),
    ({"src/collect/planted.cpp": "#include <QWidget>\n"}, "Qt Widgets header <QWidget>"),
    ({"src/cli/planted.cpp": '#include "app/mainwindow.h"\n'}, "cli/ includes the window part app/"),
    ({"src/cli/planted.cpp": "#include <QImage>\n"}, "cli/ includes Qt GUI header <QImage>"),
]


def self_test(work, src, tree, widgets, gui):
    """Copies the tree, checks the copy is clean, then plants each breach alone and checks it is found."""
    root = os.path.join(work, "layering-selftest")
    shutil.rmtree(root, ignore_errors=True)
    tree = tree or os.path.dirname(src)

    def only_sources(folder, names):
        return [n for n in names if os.path.isfile(os.path.join(folder, n)) and not n.endswith((".h", ".cpp"))]

    for part in ("src",) + OUTSIDE_SRC:
        source = src if part == "src" else os.path.join(tree, part)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(root, part), ignore=only_sources)
    copy = os.path.join(root, "src")
    failures = []
    if not widgets or not gui:
        failures.append("the Qt Widgets and Qt GUI include folders are needed to plant their breaches")
    clean = check(copy, root, widgets, gui)
    if clean:
        failures.append("the unchanged copy is not clean: " + "; ".join(clean))
    for files, expected in PLANTED:
        for rel, text in files.items():
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        found = check(copy, root, widgets, gui)
        for rel in files:
            os.remove(os.path.join(root, rel))
        if not any(expected in line and "planted" in line for line in found):
            failures.append(f"not found: {expected} ({', '.join(files)}); reported: {found}")
    if check(copy, root, widgets, gui):
        failures.append("the copy is not clean again once the planted files are gone")
    shutil.rmtree(root, ignore_errors=True)
    for line in failures:
        print(line)
    if not failures:
        print(f"each of the {len(PLANTED)} planted breaches was found; the unchanged tree passes")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("src")
    parser.add_argument("--tree")
    parser.add_argument("--qt-widgets")
    parser.add_argument("--qt-gui")
    parser.add_argument("--self-test", metavar="WORK_DIR")
    args = parser.parse_args()
    src = os.path.abspath(args.src)
    tree = os.path.abspath(args.tree) if args.tree else None
    widgets, gui = module_headers(args.qt_widgets), module_headers(args.qt_gui)
    if args.self_test:
        return self_test(os.path.abspath(args.self_test), src, tree, widgets, gui)
    breaches = check(src, tree, widgets, gui)
    for line in breaches:
        print(line)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
