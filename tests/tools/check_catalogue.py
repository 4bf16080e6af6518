#!/usr/bin/env python3
"""Fails when a text the code passes to tr() or QT_TRANSLATE_NOOP has no Chinese translation.

  check_catalogue.py <lupdate> <source folder> <catalogue .ts> <scratch folder>

lupdate extracts every text of the code into a scratch catalogue; each (context, source) pair
must have a finished translation in the shipped catalogue.

It also fails when a text the catalogue translates is built into a QString as it stands
(QStringLiteral, QLatin1String, QString::fromLatin1/fromUtf8) in the code that feeds the window:
such a literal reaches the output pane in English although its translation exists. The
command-line program (cli/) prints its own words and is left out of this second check.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET


def messages(path):
    out = {}
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            tr = message.find("translation")
            done = tr is not None and (tr.text or "") != "" and tr.get("type") not in ("unfinished", "obsolete", "vanished")
            out[(name, message.findtext("source"))] = done
    return out


LITERAL = re.compile(
    r'\b(?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromLatin1|QString::fromUtf8)'
    r'\(\s*"((?:[^"\\]|\\.)*)"\s*\)')
SKIPPED_FOLDERS = {"cli"}


def untranslated_literals(sources, catalogue_texts):
    found = []
    for root, dirs, files in os.walk(sources):
        dirs[:] = [d for d in dirs if os.path.relpath(os.path.join(root, d), sources) not in SKIPPED_FOLDERS]
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for match in LITERAL.finditer(text):
                literal = match.group(1).replace('\\"', '"').replace("\\\\", "\\")
                if literal in catalogue_texts:
                    line = text.count("\n", 0, match.start()) + 1
                    found.append((os.path.relpath(path, sources), line, literal))
    return found


def main():
    lupdate, sources, catalogue, scratch = sys.argv[1:5]
    os.makedirs(scratch, exist_ok=True)
    extracted = os.path.join(scratch, "extracted.ts")
    if os.path.exists(extracted):
        os.remove(extracted)
    run = subprocess.run([lupdate, "-no-obsolete", "-locations", "none", sources, "-ts", extracted],
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout + run.stderr)
        return 1
    code = messages(extracted)
    shipped = messages(catalogue)
    missing = sorted(k for k in code if not shipped.get(k))
    for context, source in missing:
        print(f"no translation: [{context}] {source!r}")
    print(f"{len(code)} texts in the code, {len(missing)} without a translation")
    if not code:
        print("lupdate found no texts: the check itself is broken")
        return 1
    literals = untranslated_literals(sources, {source for (_, source), done in shipped.items() if done})
    for path, line, literal in literals:
        print(f"shown untranslated: {path}:{line} {literal!r} (the catalogue translates it; use tr())")
    return 1 if missing or literals else 0


if __name__ == "__main__":
    sys.exit(main())
