#!/usr/bin/env python3
"""Checks that the Windows CLI under wine writes the same report bytes as the
Linux CLI, over fixture folders made from the fuzz seeds.

Usage: same-reports.py LINUX_CLI WINDOWS_CLI_EXE SEEDS_DIR WORK_DIR

- one/<seed>/: the seed as the folder's only input file, beside companions
  and subfolders: the whole reports must be equal byte for byte.
- all/: every seed but PATH_LIMITED ones as an input file of one folder. Listing order differs
  between the systems (Windows lists names sorted), so the reports must hold
  the same bytes for each input file, in whatever order.

Folders hold links: wine shows a link to a folder as a reparse point, which
the Windows build must not follow, as the Linux build does not follow the
link. They hold nothing whose meaning differs between the systems: no FIFOs,
no names starting with '.', no byte that Windows names cannot hold, and no
two companions that one wildcard lookup could find with different verdicts.
Prints one line per folder and a closing "N passed, N failed" line."""
import argparse
import os
import shutil
import subprocess
import sys

# Top-level .3do files would be input files too: the .3do companions live in
# subfolders, and in one/ the input file is its own.
COMPANIONS = ["a.mip", "a.SRB", "b.MIP", "B.srb", "fixed.srb", "sub.3DO.x"]
FOLDERS = ["sub", "sub/nested", "SUB2", "dir.srb"]
NESTED = ["sub/d.mip", "sub/d.3DO", "sub/nested/e.srb", "SUB2/x.3do"]
# Seeds with names longer than Windows can name inside any folder but a
# drive's root (MAX_PATH, 260 bytes, for the folder and the name together):
# there such a name is refused, so the Windows report agrees with the Linux
# one up to that name and then ends with the file's error line, and the
# Windows CLI exits 4, as for any input file that fails.
PATH_LIMITED = {"long-component"}
ERROR_LINE = b"there was an error!\r\n"
# name -> target: links to folders (never followed), to a file, and to nothing.
LINKS = {"lnk": "sub", "sublink.3do": "sub", "ra.srb": "a.mip", "dangling.mip": "nowhere"}


def make_folder(path, inputs):
    os.makedirs(path)
    for name in FOLDERS:
        os.makedirs(os.path.join(path, name))
    for name in COMPANIONS + NESTED:
        with open(os.path.join(path, name), "wb") as f:
            f.write(b"x")
    for name, target in LINKS.items():
        os.symlink(target, os.path.join(path, name))
    for name, data in inputs.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


def run(command, folder):
    """Runs a CLI in folder; returns its exit code and the report's bytes."""
    report = os.path.join(folder, "strings.txt")
    if os.path.exists(report):
        os.remove(report)
    done = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    data = b""
    if os.path.exists(report):
        with open(report, "rb") as f:
            data = f.read()
    return done.returncode, data, done.stderr


def sections(report):
    """The report's pieces between separators (empty lines), one per input
    file, sorted. No other line is empty: names are never empty."""
    pieces = (b"\r\n" + report).split(b"\r\n\r\n")
    return sorted(piece.removesuffix(b"\r\n") for piece in pieces)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     epilog=__doc__.split("\n\n", 2)[2],
                                     usage="%(prog)s LINUX_CLI WINDOWS_CLI_EXE SEEDS_DIR WORK_DIR",
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("linux_cli")
    parser.add_argument("windows_cli")
    parser.add_argument("seeds_dir")
    parser.add_argument("work", help="made anew: what was in it is deleted")
    args = parser.parse_args()
    linux_cli, windows_cli, seeds_dir, work = map(
        os.path.abspath, (args.linux_cli, args.windows_cli, args.seeds_dir, args.work))
    wine = [os.environ.get("WINE", "wine"), windows_cli]
    shutil.rmtree(work, ignore_errors=True)
    seeds = {}
    for name in sorted(os.listdir(seeds_dir)):
        with open(os.path.join(seeds_dir, name), "rb") as f:
            seeds[name] = f.read()

    cases = []
    for name, data in seeds.items():
        folder = os.path.join(work, "one", name)
        make_folder(folder, {"input.3do": data})
        cases.append((f"one/{name}", folder, name in PATH_LIMITED))
    folder = os.path.join(work, "all")
    make_folder(folder, {name + ".3do": data for name, data in seeds.items()
                         if name not in PATH_LIMITED})
    cases.append(("all", folder, None))

    passed = failed = 0
    for label, folder, path_limited in cases:
        linux = run([linux_cli], folder)
        windows = run(wine, folder)
        # A refused name is a failed input file on Windows: exit status 4.
        same_code = linux[0] == windows[0] or (path_limited and windows[0] == 4)
        if path_limited is None:
            same = sections(linux[1]) == sections(windows[1])
        elif path_limited:
            kept = windows[1].removesuffix(ERROR_LINE)
            same = (kept != windows[1] and linux[1].startswith(kept)
                    and len(windows[1]) < len(linux[1]))
        else:
            same = linux[1] == windows[1]
        if same and same_code and linux[1]:
            passed += 1
            print(f"same report: {label} ({len(linux[1])} bytes)")
        else:
            failed += 1
            print(f"DIFFERENT: {label}: exit {linux[0]} vs {windows[0]}")
            print(f"  linux:   {linux[1]!r} {linux[2]!r}")
            print(f"  windows: {windows[1]!r} {windows[2]!r}")
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
