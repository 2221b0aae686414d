#!/usr/bin/env python3
"""Runs the examples of the docs and compares them with what they show.

An example is a fenced block right after a marker line:

  <!-- example: FIXTURE -->
  ```console
  $ COMMAND
  OUTPUT...
  ```
      Each `$ ` line runs in bash, in a fresh copy of FIXTURE (below), with the
      CLI under test first on PATH; what it prints on stdout and stderr
      together must be the lines up to the next `$ ` line. The commands of a
      block run in turn on the same copy, and `$?` is the status of the one
      before.

  <!-- example: FIXTURE, file PATH after: COMMAND -->
  ```text
  CONTENT
  ```
      After COMMAND, the file PATH must hold CONTENT, each line ended by
      CR LF (a report).

Input files are listed in the folder's own order, which differs between file
systems; where the docs show several input files of one folder, their parts of
a report or of --json are compared in any order.

The examples of the CLI's --help, which its man page shows too, run in a
folder holding the folders they name; none may be refused as a usage error.
Those that name an absolute path (a CD's mount point) are not run.

Usage: examples_test.py [--update] CLI FILE.md...
  --update  write what the commands print into the blocks instead of checking
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- example: (?P<fixture>[\w-]+)"
                    r"(?:, file (?P<file>\S+) after: (?P<command>.+?))? -->$")


def block(names, length=None):
    """A string block holding names; length overrides its length field."""
    region = b"".join(n + b"\0" for n in names)
    if length is None:
        length = len(region) + 1
    return b"NRTS" + b"\0" * 4 + struct.pack("<i", length) + region


def model(*blocks):
    """A model file: some bytes of its own around the blocks."""
    return b"3DOM" + bytes(range(8)) + b"".join(blocks)


# The folders the examples run in: path -> bytes.
FIXTURES = {
    # One folder of a car: a model naming its textures, a second model, and a
    # third cut short.
    "models": {
        "models/car01.3do": model(block([b"body", b"wheel", b"decal07", b"car"])),
        "models/body.3do": model(block([b"body"])),
        "models/body.mip": b"",
        "models/wheel.mip": b"",
        "models/wheel.srb": b"",
        "models/broken.3do": model(block([b"hood"], 40))[:30],
        "models/hood.mip": b"",
    },
    # A tree of mods: one model folder with a missing texture and an unused
    # one, one folder that is complete, and a folder of notes.
    "mods": {
        "mods/car/car01.3do": model(block([b"body", b"wheel", b"decal07", b"decal08"])),
        "mods/car/body.mip": b"",
        "mods/car/wheel.mip": b"",
        "mods/car/old.mip": b"",
        "mods/truck/truck.3do": model(block([b"cab", b"tyre"]), block([b"decal07"])),
        "mods/truck/cab.mip": b"",
        "mods/truck/tyre.srb": b"",
        "mods/notes/readme.txt": b"",
    },
    # The --json example: a name that is not UTF-8, and a second model.
    "cars": {
        "cars/car01.3do": block([b"body", b"\xe4x"]),
        "cars/body.3do": model(),
        "cars/body.mip": b"",
    },
}


# The examples of --help (and so of the man page) run in a folder holding the
# folders they name.
FIXTURES["help"] = dict(FIXTURES["models"], **FIXTURES["mods"],
                        **{"game" + path[4:]: data for path, data in FIXTURES["mods"].items()})


def make_fixture(name, root):
    if name not in FIXTURES:
        raise SystemExit("no fixture %r (examples_test.py)" % name)
    for path, data in FIXTURES[name].items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def report_sections(text):
    """A report's lines: each input file's part as one item, in any order."""
    sections = re.split(r"\n(?=\n\*\*\*)", text)
    return sorted(sections)


def json_groups(lines):
    """--json lines: each input file's records as one item, files of one
    folder in any order."""
    out, folder, group = [], [], []
    for line in lines:
        group.append(line)
        record = json.loads(line)
        if not isinstance(record, dict):
            raise ValueError("not a record")
        kind = record.get("record")
        if kind == "input":
            folder.append(group)
            group = []
        elif kind in ("folder", "totals", "unused"):
            out += sorted(folder) + [group]
            folder, group = [], []
    return out + sorted(folder) + [group]


def same_output(want, got):
    if want == got:
        return True
    try:
        return json_groups(want) == json_groups(got)
    except ValueError:
        return False


def parse_examples(path):
    """(line index of the block's first line, end index, marker match) per example."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    examples = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("<!-- example"):
            marker = MARKER.match(line)
            if not marker:
                raise SystemExit("%s:%d: marker not understood: %s" % (path, i + 1, line))
            if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
                raise SystemExit("%s:%d: no fenced block after the marker" % (path, i + 1))
            end = i + 2
            while end < len(lines) and lines[end] != "```":
                end += 1
            examples.append((i + 2, end, marker))
            i = end
        elif line.startswith("```console"):
            raise SystemExit("%s:%d: a console block without an example marker" % (path, i + 1))
        i += 1
    return lines, examples


def run(command, cwd, env, status):
    done = subprocess.run(["bash", "-c", "(exit %d); %s" % (status, command)], cwd=cwd, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.stdout.decode("utf-8", "surrogateescape"), done.returncode


def check_example(lines, start, end, marker, env):
    """Returns (failures, the block's lines as the commands print them)."""
    failures, new = [], []
    body = lines[start:end]
    with tempfile.TemporaryDirectory() as root:
        make_fixture(marker["fixture"], root)
        if marker["file"]:
            output, status = run(marker["command"], root, env, 0)
            try:
                with open(os.path.join(root, marker["file"]), "rb") as f:
                    data = f.read().decode("utf-8", "surrogateescape")
            except OSError as e:
                return ["%s after %s: %s (it printed %r)" % (marker["file"], marker["command"], e,
                                                            output)], body
            if data and not data.endswith("\r\n") or "\n" in data.replace("\r\n", ""):
                failures.append("%s: a line not ended by CR LF" % marker["file"])
            got = data.replace("\r\n", "\n").rstrip("\n")
            want = "\n".join(body)
            if want != got and report_sections(want) != report_sections(got):
                failures.append("%s after %s holds:\n%s" % (marker["file"], marker["command"], got))
            return failures, got.split("\n")
        status = 0
        commands = [i for i, line in enumerate(body) if line.startswith("$ ")]
        if not commands or commands[0] != 0:
            return ["the block does not start with a `$ ` command"], body
        for n, at in enumerate(commands):
            command = body[at][2:]
            upto = commands[n + 1] if n + 1 < len(commands) else len(body)
            want = body[at + 1:upto]
            output, status = run(command, root, env, status)
            got = output.split("\n")
            if got[-1] == "":
                got.pop()
            elif output:
                failures.append("$ %s: the output does not end with a line end" % command)
            if not same_output(want, got):
                failures.append("$ %s\nprints:\n%s" % (command, "\n".join(got)))
            new += [body[at]] + got
    return failures, new


def check_help_examples(cli, env):
    """Runs each example of --help: none may be refused as a usage error."""
    help_text = subprocess.run([cli, "--help"], stdout=subprocess.PIPE, check=True).stdout
    lines = help_text.decode().split("\n")
    if "Examples:" not in lines:
        return ["--help shows no examples"], 0
    failures, count = [], 0
    for line in lines[lines.index("Examples:") + 1:]:
        if not line.startswith("  3do-strings-cli "):
            continue
        command = re.split(r"\s{2,}", line.strip())[0]
        if re.search(r" (/|[A-Z]:)", command):
            continue  # a folder outside the test's reach (/media/cd)
        count += 1
        with tempfile.TemporaryDirectory() as root:
            make_fixture("help", root)
            output, status = run(command, root, env, 0)
        if status == 2 or "--help" in output:
            failures.append("--help's example `%s` is refused:\n%s" % (command, output))
    if not count:
        failures.append("--help shows no examples")
    return failures, count


def main():
    args = sys.argv[1:]
    update = bool(args) and args[0] == "--update"
    if update:
        args = args[1:]
    if len(args) < 2:
        raise SystemExit(__doc__)
    cli, docs = os.path.abspath(args[0]), args[1:]
    if not os.access(cli, os.X_OK):
        raise SystemExit("%s: not a program" % cli)
    env = {"PATH": os.path.dirname(cli) + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
           "LC_ALL": "C", "HOME": os.environ.get("HOME", "/")}
    failed = checked = 0
    for doc in docs:
        lines, examples = parse_examples(doc)
        for start, end, marker in reversed(examples):
            failures, new = check_example(lines, start, end, marker, env)
            checked += 1
            for failure in failures:
                failed += 1
                print("%s:%d: %s\n" % (doc, start, failure))
            if update:
                lines[start:end] = new
        if update:
            with open(doc, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
    failures, count = check_help_examples(cli, env)
    checked += count
    for failure in failures:
        failed += 1
        print(failure + "\n")
    print("%d examples checked, %d %s" % (checked, failed, "updated" if update else "failed"))
    if failed and not update:
        sys.exit(1)


if __name__ == "__main__":
    main()
