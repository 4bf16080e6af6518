#!/usr/bin/env python3
"""Names the test sources that test the platform alone.

A test is a platform test when nothing it includes, followed through the test tree's own headers,
is a Qt header or a source folder above the platform (anything in src/ but src/platform and
src/zozurired). Such a test links the Qt-free test main and the platform libraries only, and the
build checks that no Qt library reaches it.

Usage: platform_tests.py SOURCE_ROOT TEST_FILE... ; prints the platform tests, one per line.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)|^qt[a-z]*\.h$")


def resolve(name, here, roots):
    for folder in [here] + roots:
        path = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(path):
            return path
    return None


def uses_qt(path, source_root, roots, seen):
    if path in seen:
        return False
    seen.add(path)
    src = os.path.join(source_root, "src") + os.sep
    platform = (os.path.join(src, "platform") + os.sep, os.path.join(src, "zozurired") + os.sep)
    text = open(path, encoding="utf-8", errors="replace").read()
    for kind, name in INCLUDE.findall(text):
        if kind == "<":
            if QT_HEADER.search(name):
                return True
            continue
        found = resolve(name, os.path.dirname(path), roots)
        if found is None:
            return True  # not ours to judge: the test is not counted as the platform's
        if found.startswith(src):
            if not found.startswith(platform):
                return True
            continue  # the platform itself includes no Qt (the layering check sees to that)
        if uses_qt(found, source_root, roots, seen):
            return True
    return False


def main():
    source_root = os.path.abspath(sys.argv[1])
    roots = [os.path.join(source_root, d) for d in ("tests", "src", "fuzz")]
    for test in sys.argv[2:]:
        if not uses_qt(os.path.abspath(test), source_root, roots, set()):
            print(test)
    return 0


if __name__ == "__main__":
    sys.exit(main())
