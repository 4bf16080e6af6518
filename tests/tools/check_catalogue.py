#!/usr/bin/env python3
"""Fails when a text the code passes to tr() or QT_TRANSLATE_NOOP has no Chinese translation.

  check_catalogue.py <lupdate> <source folder> <catalogue .ts> <scratch folder>

lupdate extracts every text of the code into a scratch catalogue; each (context, source) pair
must have a finished translation in the shipped catalogue.
"""
import os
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
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
