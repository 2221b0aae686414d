#!/usr/bin/env python3
"""Interrupts the CLI at several moments of a run over a tree and checks that
every report is whole (as an uninterrupted run writes it) or absent, that no
temporary file is left, and that the process ends as the interrupt ends it.

Under wine, SIGINT reaches the Windows program as Ctrl+C (CTRL_C_EVENT), as
a terminal's Ctrl+C does: the program then ends with STATUS_CONTROL_C_EXIT,
of which the system sees the low byte.

Usage: interrupt_test.py CLI_COMMAND...   (the CLI, with any emulator before it)
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

FOLDERS = 30
NAMES = 20000
# When the signal comes: this many seconds after the start of the process,
# or after the run began to write its first report.
MOMENTS = (("start", 0.0), ("first report", 0.0), ("first report", 0.1), ("first report", 0.5))
# The most seconds a run takes to begin writing.
START_TIMEOUT = 60
# Starts of a run under wine, which now and then fails to start one.
START_ATTEMPTS = 3
# STATUS_CONTROL_C_EXIT (0xC000013A) as wine's process leaves it to the system.
CONTROL_C_EXIT = 0xC000013A & 0xFF


def block(names):
    region = b"".join(n + b"\0" for n in names)
    return b"NRTS" + b"\0" * 4 + struct.pack("<i", len(region) + 1) + region


def make_tree(root):
    model = block([b"name%d" % k for k in range(NAMES)])
    folders = ["f%02d" % f for f in range(FOLDERS)]
    for folder in folders:
        os.mkdir(os.path.join(root, folder))
        for name in ("m0.3do", "m1.3do"):
            with open(os.path.join(root, folder, name), "wb") as f:
                f.write(model)
    return folders


def reports(root, folders):
    """Each folder's report, or None; removes them. Fails on any other file."""
    found = {}
    for folder in folders:
        for name in os.listdir(os.path.join(root, folder)):
            if not name.endswith(".3do") and name != "strings.txt":
                raise AssertionError("%s/%s is left" % (folder, name))
        path = os.path.join(root, folder, "strings.txt")
        if os.path.exists(path):
            with open(path, "rb") as f:
                found[folder] = f.read()
            os.remove(path)
        else:
            found[folder] = None
    return found


def writing(root, folders):
    """Whether a report or a temporary one stands in any folder."""
    for folder in folders:
        with os.scandir(os.path.join(root, folder)) as entries:
            if any(not e.name.endswith(".3do") for e in entries):
                return True
    return False


def run(args, root, sig, after, delay):
    """Runs the CLI in root and sends it sig at the moment asked for: its exit
    status and whether it printed anything."""
    with tempfile.TemporaryFile() as out:
        # Signals that the test runner ignores stay ignored in the CLI.
        process = subprocess.Popen(args, cwd=root, stdout=out, stderr=subprocess.STDOUT,
                                   preexec_fn=lambda: signal.signal(sig, signal.SIG_DFL))
        if after == "first report":
            deadline = time.monotonic() + START_TIMEOUT
            while (not writing(root, folders_of(root)) and process.poll() is None
                   and time.monotonic() < deadline):
                time.sleep(0.002)
        time.sleep(delay)
        process.send_signal(sig)
        status = process.wait()
        return status, out.tell() > 0


def folders_of(root):
    return sorted(os.listdir(root))


def main():
    cli = sys.argv[1:]
    under_wine = len(cli) > 1
    # Windows has no SIGTERM or SIGHUP to take: its interrupts are console events.
    signals = [signal.SIGINT] if under_wine else [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
    failures = []
    interrupted = 0
    taken = 0  # under wine: by the program's own handler
    with tempfile.TemporaryDirectory(prefix="3do-strings-interrupt.") as root:
        folders = make_tree(root)
        args = cli + ["-r", "-j", "2", "."]
        for attempt in range(START_ATTEMPTS):
            if subprocess.run(args, cwd=root, stdout=subprocess.DEVNULL).returncode == 0:
                break
        else:
            raise AssertionError("the uninterrupted run failed")
        whole = reports(root, folders)
        for sig in signals:
            for after, delay in MOMENTS:
                what = "%s %.2f s after the %s" % (sig.name, delay, after)
                for attempt in range(START_ATTEMPTS):
                    status, printed = run(args, root, sig, after, delay)
                    # Now and then wine ends a new process before it runs,
                    # with a failing status and nothing printed.
                    if not under_wine or status in (0, -sig, CONTROL_C_EXIT) or printed:
                        break
                # Or by the signal's default action, before the program took it.
                if status == -sig or (under_wine and status == CONTROL_C_EXIT):
                    interrupted += 1
                    taken += status == CONTROL_C_EXIT
                elif status != 0:
                    failures.append("%s: exit status %d" % (what, status))
                try:
                    found = reports(root, folders)
                except AssertionError as e:
                    failures.append("%s: %s" % (what, e))
                    continue
                for folder, report in found.items():
                    if report is not None and report != whole[folder]:
                        failures.append("%s: %s/strings.txt is cut" % (what, folder))
    if interrupted == 0 or (under_wine and taken == 0):
        failures.append("no run was interrupted")
    for failure in failures:
        print(failure, file=sys.stderr)
    print("%d runs interrupted, %d failures" % (interrupted, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
