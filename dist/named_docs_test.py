#!/usr/bin/env python3
"""Checks that the docs which a build's CLI help and man pages name exist.

Usage: named_docs_test.py DOCS CLI [PAGE...]

Runs CLI --help and reads each man page source PAGE: each must name a .md
file in the folder DOCS, and every file it names there must exist. For a
checkout build, whose texts name its doc/ folder; a package's are checked
once installed (scripts/check-package).
"""
import argparse
import os
import re
import subprocess
import sys



def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        usage="%(prog)s DOCS CLI [PAGE...]")
    parser.add_argument("docs", help="the folder the texts should name")
    parser.add_argument("cli", help="the 3do-strings-cli to ask for its --help")
    parser.add_argument("pages", nargs="*", help="man page sources made by the build")
    args = parser.parse_args()

    texts = {"%s --help" % args.cli: subprocess.run([args.cli, "--help"], check=True,
                                                   stdout=subprocess.PIPE).stdout}
    for page in args.pages:
        with open(page, "rb") as f:
            # roff writes a hyphen as \-.
            texts[page] = f.read().replace(b"\\-", b"-")
    # DOCS/NAME.md; the folder may hold spaces.
    named_doc = re.compile(re.escape(os.fsencode(args.docs)) + rb"/[A-Za-z0-9_.-]+\.md")
    failed = False
    for where, text in texts.items():
        named = sorted(set(named_doc.findall(text)))
        if not named:
            print("%s names no doc" % where)
            failed = True
        for path in named:
            shown = os.fsdecode(path)
            if os.path.isfile(path):
                print("%s: %s" % (where, shown))
            else:
                print("%s names %s, which is not there" % (where, shown))
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
