#!/usr/bin/env python3
"""Types command lines with a Tab into an interactive bash on a terminal, with
bash-completion and the CLI's completion loaded, and checks the words the
completed line hands to the command.

Usage: completion_test.py COMPLETION_FILE [BASH_COMPLETION]
"""
import os
import pty
import select
import sys
import tempfile
import time

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
TIMEOUT = 20

# The folder the shell runs in: folders and files whose names hold spaces,
# quotes and glob characters.
FOLDERS = ["My Mods", "[ab]", "a", "b", "it's", "x*y", "-dash", "plain"]
FILES = ["My notes.txt", "report 1.txt", "plainly.txt"]

# What is typed before the Tab, and the words the command then gets.
CASES = [
    ("My", ["My Mods/"]),
    ("[", ["[ab]/"]),
    ("it", ["it's/"]),
    ("x", ["x*y/"]),
    ("pla", ["plain/"]),  # plainly.txt is a file: not a DIR
    ("-r My", ["-r", "My Mods/"]),
    ("-- -", ["--", "-dash/"]),
    ("-o rep", ["-o", "report 1.txt"]),
    ("--output=rep", ["--output=report 1.txt"]),
    ("-o My\\ n", ["-o", "My notes.txt"]),
    ("--no-r", ["--no-report"]),
    ("--nu", ["--null"]),
    ("--rec", ["--recursive"]),
    ("--ver", ["--version"]),
]


class Shell:
    def __init__(self, cwd, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
        self.seen = b""

    def send(self, text):
        os.write(self.fd, text.encode())

    def read_until(self, marker):
        deadline = time.monotonic() + TIMEOUT
        while marker not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r from bash; it printed:\n%s" %
                                     (marker, self.seen.decode(errors="replace")))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("bash ended; it printed:\n%s" %
                                         self.seen.decode(errors="replace"))
                self.seen += chunk
        before, _, self.seen = self.seen.partition(marker)
        return before

    def close(self):
        self.send("exit\n")
        os.waitpid(self.pid, 0)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    completion = os.path.abspath(sys.argv[1])
    bash_completion = sys.argv[2] if len(sys.argv) == 3 else BASH_COMPLETION
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for name in FOLDERS:
            os.mkdir(os.path.join(root, name))
        for name in FILES:
            open(os.path.join(root, name), "w").close()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root,
               "TERM": "dumb", "INPUTRC": "/dev/null", "PS1": "$ ", "LC_ALL": "C.UTF-8"}
        shell = Shell(root, env)
        try:
            # The command prints the words it gets; a function is what runs, the
            # completion is the one registered for the name.
            shell.send("bind 'set enable-bracketed-paste off'; . '%s'; . '%s'; "
                       "function 3do-strings-cli { printf 'ARG<%%s>\\n' \"$@\"; echo DONE; }; "
                       "echo READY\n" % (bash_completion, completion))
            shell.read_until(b"READY\r\n")
            for typed, expected in CASES:
                shell.send("3do-strings-cli %s\t\n" % typed)
                out = shell.read_until(b"DONE\r\n").decode(errors="replace")
                words = [line[4:-1] for line in out.split("\r\n")
                         if line.startswith("ARG<") and line.endswith(">")]
                if words != expected:
                    failures.append("3do-strings-cli %s<Tab>: got %r, want %r" %
                                    (typed, words, expected))
        finally:
            shell.close()
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print("%d completions as expected" % len(CASES))


if __name__ == "__main__":
    main()
