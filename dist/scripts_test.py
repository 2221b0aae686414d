#!/usr/bin/env python3
"""Checks that every script of the checkout answers -h and --help with its
usage and refuses an unknown option, writing nothing either way.

Usage: scripts_test.py REPO

The scripts: each file of REPO/scripts and REPO/.ci, and each .py file of
REPO/bench. Each runs in an empty folder, with HOME, XDG_CACHE_HOME and
TMPDIR in a scratch folder and the build and install tools (cmake, apt-get,
sudo, ...) standing in as commands that record that they were started and
fail: a script that took --help as a job to do stops there and is named.
-h and --help must exit 0 with a usage on standard output that names the
script; --no-such-option must exit 2 with a message on standard error and
nothing on standard output. Neither may create a file in the scratch folder,
nor a name in the checkout's own folders.
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile

# Long enough for any script to print its usage; a script that starts its
# job instead is stopped here.
TIMEOUT_SECONDS = 30

# The most paths a failure lists of those a script wrote.
SHOWN_PATHS = 5

# Commands that no script needs to answer --help or refuse an option.
GUARDED = ["apt-get", "sudo", "dpkg-query", "cmake", "ctest", "cpack", "wine", "wineboot",
           "wineserver", "Xvfb", "lintian", "clang-format", "git"]

# The checkout's folders whose names are compared before and after.
WATCHED = ["", "bench", "scripts", ".ci"]


def scripts(repo):
    found = []
    for folder in ("scripts", ".ci"):
        path = os.path.join(repo, folder)
        found += [os.path.join(path, n) for n in sorted(os.listdir(path))
                  if os.path.isfile(os.path.join(path, n))]
    bench = os.path.join(repo, "bench")
    found += [os.path.join(bench, n) for n in sorted(os.listdir(bench)) if n.endswith(".py")]
    return found


def command(script):
    return [sys.executable if script.endswith(".py") else "bash", script]


def tree(root):
    """Every path under root, folders included."""
    paths = set()
    for folder, dirs, files in os.walk(root):
        paths.update(os.path.relpath(os.path.join(folder, n), root) for n in dirs + files)
    return paths


def guard(folder, marks):
    for name in GUARDED:
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write('#!/bin/sh\necho "%s $*" >> "%s"\nexit 1\n' % (name, marks))
        os.chmod(path, 0o755)


def run(argv, cwd, env):
    """Exit status (None when it had to be stopped), stdout and stderr of
    argv; what it started is stopped with it."""
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=TIMEOUT_SECONDS)
        returncode = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        returncode = None
    return returncode, out.decode(errors="replace"), err.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     usage="%(prog)s REPO")
    parser.add_argument("repo", help="the checkout whose scripts are run")
    args = parser.parse_args()
    repo = os.path.abspath(args.repo)

    failures = []
    with tempfile.TemporaryDirectory() as outside:
        guards = os.path.join(outside, "guards")
        marks = os.path.join(outside, "started")
        os.mkdir(guards)
        guard(guards, marks)
        scratch = os.path.join(outside, "scratch")
        env = {k: v for k, v in os.environ.items()
               if k not in ("BUILD_DIR", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=os.path.join(scratch, "home"), XDG_CACHE_HOME=os.path.join(scratch, "cache"),
                   TMPDIR=os.path.join(scratch, "tmp"), PATH=guards + os.pathsep + env["PATH"])
        listed = {w: sorted(os.listdir(os.path.join(repo, w))) for w in WATCHED}
        for script in scripts(repo):
            name = os.path.relpath(script, repo)
            for args, status in ((["--help"], 0), (["-h"], 0), (["--no-such-option"], 2)):
                for sub in ("home", "cache", "tmp", "cwd"):
                    os.makedirs(os.path.join(scratch, sub), exist_ok=True)
                before = tree(scratch)
                what = "%s %s" % (name, args[0])
                returncode, out, err = run(command(script) + args,
                                           os.path.join(scratch, "cwd"), env)
                if returncode is None:
                    failures.append("%s: still running after %d s" % (what, TIMEOUT_SECONDS))
                elif returncode != status:
                    failures.append("%s: exit %d, not %d: %s" % (what, returncode, status,
                                                                 err.strip()))
                elif status == 0:
                    first = out.split("\n", 1)[0]
                    if not first.lower().startswith("usage:") or \
                            os.path.basename(script) not in first:
                        failures.append("%s: no usage of it on standard output: %r"
                                        % (what, first))
                elif not err.strip() or out:
                    failures.append("%s: no message on standard error, or output on standard "
                                    "output: %r %r" % (what, err, out))
                if os.path.exists(marks):
                    with open(marks) as f:
                        failures.append("%s: started %s" % (what, f.read().strip()))
                    os.remove(marks)
                made = tree(scratch) - before
                if made:
                    shown = sorted(made)[:SHOWN_PATHS]
                    failures.append("%s: wrote %d paths: %s" % (what, len(made), ", ".join(shown)))
                for w in WATCHED:
                    now = sorted(os.listdir(os.path.join(repo, w)))
                    if now != listed[w]:
                        failures.append("%s: changed the checkout's %s/: %s" % (
                            what, w or ".", sorted(set(now) ^ set(listed[w]))))
                        listed[w] = now
            print("%s: -h, --help and an unknown option" % name)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
