#!/usr/bin/env python3
"""Runs the CLI with --json over a small tree, parses every line with
Python's json module, and checks the records against the reports written.

Usage: json_test.py CLI_COMMAND...   (the CLI, with any emulator before it)
"""
import base64
import json
import os
import struct
import subprocess
import sys
import tempfile

NO_MATCH = b"===> No matching files found!"
ERROR_LINE = b"there was an error!\r\n"


def block(names, length=None):
    region = b"".join(n + b"\0" for n in names)
    if length is None:
        length = len(region) + 1
    return b"NRTS" + b"\0" * 4 + struct.pack("<i", length) + region


def report_number(value):
    return (b"-" if value < 0 else b" ") + str(abs(value)).encode() + b" "


def as_bytes(value):
    """A bytes field: a string, or {"bytes": base64} for what is not UTF-8."""
    if isinstance(value, str):
        return value.encode("utf-8")
    if isinstance(value, dict) and set(value) == {"bytes"}:
        data = base64.b64decode(value["bytes"], validate=True)
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            return data
        raise AssertionError("UTF-8 given as bytes: %r" % value)
    raise AssertionError("not a bytes field: %r" % value)


def make_tree(root, windows):
    files = {
        "top.3do": block([b"abc", b"sub/deep", b"q\"uo\\te" if not windows else b"plain",
                          b"\xe4x", b"head"]) + b"junk" + block([b"tail"]),
        "abc.MIP": b"",
        "abc.srb": b"",
        "lonely.mip": b"",
        "bad/broken.3do": block([b"first"], 40),
        "bad/spare.srb": b"",
        "sub/s.3do": block([b"deep", b"\xff\xfe"]),
        "sub/deep.mip": b"",
        "empty/readme.txt": b"",
    }
    if not windows:
        files["odd\xe4/o.3do".encode("latin-1").decode("utf-8", "surrogateescape")] = \
            block([b"o"])
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def main():
    command = sys.argv[1:]
    if not command:
        sys.exit(__doc__)
    windows = command[-1].lower().endswith(".exe")
    sep = b"\\" if windows else b"/"
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as root:
        make_tree(root, windows)
        # --no-report first: it must leave the tree as it is.
        checked = subprocess.run(command + ["-r", "--json", "--unused", "--no-report", "."],
                                 cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 check=False)
        written = [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs
                   if f == "strings.txt"]
        check(not written, "--no-report wrote %r" % written)
        done = subprocess.run(command + ["-r", "--json", "--unused", "."], cwd=root,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        lines = done.stdout.split(b"\r\n" if windows else b"\n")
        check(lines[-1] == b"", "output does not end with a line end")
        records = [json.loads(line) for line in lines[:-1]]
        # bad/broken.3do fails: the check is incomplete.
        check(done.returncode == 4, "exit status %d, not 4" % done.returncode)

        sections = []  # of the folder being read
        lines_of_file = []
        folders = 0
        names = 0
        for record in records:
            kind = record["record"]
            if kind == "name":
                companions = record["companions"]
                check(all(c in ("3do", "mip", "srb") for c in companions), record)
                marks = b"".join(b":" + c.encode() for c in companions) or NO_MATCH
                lines_of_file.append(as_bytes(record["name"]) + marks + b"\r\n")
                check(isinstance(record["offset"], int), record)
                names += 1
            elif kind == "block":
                length = record["length"]
                lines_of_file.append(report_number(record["region_offset"]) +
                                     b"%08X" % (length & 0xFFFFFFFF) + report_number(length) +
                                     b"\r\n")
            elif kind == "input":
                name = as_bytes(record["path"]).rsplit(sep, 1)[-1]
                if record["failed"]:
                    check(isinstance(record["why"], str) and record["why"], record)
                    lines_of_file.append(ERROR_LINE)
                sections.append(b"\r\n***" + name + b"***\r\n" + b"".join(lines_of_file))
                lines_of_file = []
            elif kind == "folder":
                folders += 1
                check(record["written"] is True, record)
                check(record["input_files"] == len(sections), record)
                path = as_bytes(record["report"]).replace(sep, b"/")
                with open(os.path.join(root.encode(), path), "rb") as f:
                    report = f.read()
                check(report == b"".join(sections),
                      "records differ from %r:\n%r\n%r" % (path, report, b"".join(sections)))
                sections = []
            elif kind == "unused":
                check(as_bytes(record["path"]) == b"lonely.mip", record)
            elif kind == "unused_withheld":
                # bad/spare.srb: the failed model might have named it.
                check(as_bytes(record["folder"]) == b"bad" and record["files"] == 1 and
                      isinstance(record["why"], str), record)
            elif kind == "totals":
                check(record["folders"] == folders and record["names"] == names, record)
                check(record["unused_files"] == 1 and record["failed_files"] == 1, record)
                check(record["unused_withheld"] == 1, record)
                check(record["exit_status"] == 4, record)
            else:
                check(False, "unknown record %r" % record)
        check(records and records[-1]["record"] == "totals", "no closing totals record")
        # The same records with --no-report, but for the folders' reports.
        expected = []
        for record in records:
            if record["record"] == "folder":
                record = {k: (False if k == "written" else v) for k, v in record.items()
                          if k != "report"}
            expected.append(record)
        check(checked.returncode == 4, "--no-report: exit status %d" % checked.returncode)
        check([json.loads(line) for line in checked.stdout.splitlines()] == expected,
              "--no-report records differ:\n%r" % checked.stdout)
        check(folders == (3 if windows else 4), "%d folder records" % folders)
        # The non-UTF-8 names came through as bytes.
        check(any(r.get("name") == {"bytes": base64.b64encode(b"\xe4x").decode()}
                  for r in records), "no record of the name \\xe4x")

    for failure in failures:
        print("FAIL:", failure)
    print("%d records checked, %d failures" % (len(records), len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
