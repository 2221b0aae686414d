#!/usr/bin/env python3
"""The report job written plainly in Python, as a user would write it: the
baseline that the benchmark compares the tool against.

    baseline.py DIR [REPORT]

Writes REPORT (default DIR/strings.txt) for the .3do files of DIR. The folder
is listed once; names are looked up in a dict of the lower-cased file names.
Names with '*' or '?' are matched with fnmatch; names with folder parts are
not looked up in subfolders (the benchmark corpora hold none).
"""

import argparse
import fnmatch
import os
import struct
import sys

EXCLUDED = {
    b"mirror", b"pvoltage", b"shadow", b"cockpit", b"car", b"lrhubframe", b"lrwheel",
    b"rrhubframe", b"rrwheel", b"steer", b"elbowr", b"elbowl", b"armr", b"arml", b"shifter",
    b"head", b"lfhubframe", b"lfwheel", b"rfhubframe", b"rfwheel", b"poilp", b"poilt",
    b"pwater", b"ptell", b"ptach", b"pfuel", b"headSRB0", b"headSRB1", b"headSRB2",
    b"headSRB3", b"collision",
}
KINDS = [(b".3do", b".3DO", b":3do"), (b".mip", b".MIP", b":mip"), (b".srb", b".SRB", b":srb")]
NO_MATCH = b"===> No matching files found!"
ERROR_LINE = b"there was an error!\r\n"


class Truncated(Exception):
    pass


def number(value):
    return (b"-" if value < 0 else b" ") + str(abs(value)).encode() + b" "


def marker_text(name, files, names):
    text = b""
    for ext, upper_ext, marker in KINDS:
        if b"*" in name or b"?" in name:
            pattern = (name + ext).lower()
            found = next((f for f in names if fnmatch.fnmatchcase(f.lower(), pattern)), None)
        else:
            found = files.get((name + ext).lower())
        if found is not None and (found.endswith(ext) or found.endswith(upper_ext)):
            text += marker
    return text


def report_file(data, files, names, out):
    carried = b""
    n = len(data)
    p = data.find(b"NRTS")
    while p != -1 and p <= n - 6:
        if p + 12 > n:
            raise Truncated()
        length = struct.unpack_from("<i", data, p + 8)[0]
        start = p + 12
        end = start + max(length - 1, 0)
        parts = data[start:end].split(b"\0")
        parts[0] = carried + parts[0]
        for name in parts[:-1]:
            text = marker_text(name, files, names)
            if not name or name[0] == 0x7F or name in EXCLUDED:
                continue
            out.write(name + (text or NO_MATCH) + b"\r\n")
        carried = parts[-1]
        if end > n:
            raise Truncated()
        out.write(number(start) + b"%08X" % (length & 0xFFFFFFFF) + number(length) + b"\r\n")
        p = data.find(b"NRTS", p + 12)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     usage="%(prog)s DIR [REPORT]")
    parser.add_argument("dir", help="the folder of .3do files")
    parser.add_argument("report", nargs="?", help="the report to write (default: DIR/strings.txt)")
    args = parser.parse_args(argv[1:])
    folder = os.fsencode(args.dir)
    report = args.report or os.path.join(args.dir, "strings.txt")
    if os.path.exists(report):
        os.remove(report)
    entries = [e for e in os.scandir(folder) if not e.name.startswith(b".") and e.is_file()]
    names = [e.name for e in entries]
    files = {}
    for name in names:
        files.setdefault(name.lower(), name)
    inputs = [name for name in names if name.lower().endswith(b".3do")]
    with open(report, "wb") as out:
        if not inputs:
            out.write(ERROR_LINE)
        for name in inputs:
            out.write(b"\r\n***" + name + b"***\r\n")
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                if not data:
                    raise Truncated()
                report_file(data, files, names, out)
            except (OSError, Truncated):
                out.write(ERROR_LINE)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
