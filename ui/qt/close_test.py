#!/usr/bin/env python3
"""Closes the window during a run as a user does, through a real window
manager: on an X display of its own (Xvfb) with openbox, it starts the
program on a folder whose one model takes seconds to read and shows no name,
clicks Report, and while the run reads the model closes the window by
_NET_CLOSE_WINDOW (as a task bar or wmctrl asks), by Alt+F4 and by a click
on the title bar's close button. Each time the window must close within
BOUND_S of the request and the program end with exit status 0, no box
shown, no temporary file left and the report absent or whole. Prints how
long each close took, to the window's closing and to the program's end.
For a build under AddressSanitizer, strict string checks are off and the
leaks of the X platform's libraries are not reported (LEAKS_OUTSIDE).

Skipped (exit status 77) when Xvfb, openbox, xdotool, wmctrl or xwininfo
is missing: scripts/deps test installs them.

Usage: close_test.py PROGRAM
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
# The model: one string block whose region is all 0x00 bytes, each ending an
# empty name, which is excluded: the run reads and checks names for seconds
# but shows none. Sparse, it takes no room on disk.
MODEL_SIZE = 64 << 20
MODEL = "huge.3do"
# How long the window may take to close after a close request (the run
# stops first), and how long any wait of the test may take.
BOUND_S = 1.0
WAIT_S = 20.0
# Report's centre in the window's client area (56, 48, 201 x 33 pixels).
REPORT_AT = (56 + 100, 48 + 16)
# Openbox with what the test uses of it: a close button at the title bar's
# right end, Alt+F4, and new windows focused.
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <theme><titleLayout>NLIMC</titleLayout></theme>
  <desktops><number>1</number></desktops>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
  <mouse>
    <context name="Close">
      <mousebind button="Left" action="Press"><action name="Focus"/></mousebind>
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
  </mouse>
</openbox_config>
"""
TOOLS = ("Xvfb", "openbox", "xdotool", "wmctrl", "xwininfo")
# For a build under AddressSanitizer: what the libraries of the X platform
# do, which are not under test here. libxkbcommon-x11 hands strndup a string
# that strict_string_checks refuses, and libdbus keeps a buffer to the end.
LEAKS_OUTSIDE = ("libdbus-1.so", "libfontconfig.so", "libxkbcommon")


class Failure(Exception):
    pass


def wait_until(what, condition, timeout=WAIT_S, step=0.01):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


def run(args, env):
    try:
        return subprocess.run(args, env=env, capture_output=True, text=True, timeout=WAIT_S)
    except subprocess.TimeoutExpired:
        raise Failure("timed out: " + " ".join(args))


def start_display(work):
    """Starts Xvfb on a free display, and openbox on it; returns the
    environment that names the display and both processes."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    deadline = time.monotonic() + WAIT_S
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip().isdigit():
        xvfb.kill()
        xvfb.wait()
        raise Failure("Xvfb did not start")
    env = dict(os.environ)
    env.update(DISPLAY=":" + number.strip().decode(), QT_QPA_PLATFORM="xcb",
               XDG_RUNTIME_DIR=os.path.join(work, "runtime"), HOME=work,
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
    suppressions = os.path.join(work, "leaks-outside.txt")
    with open(suppressions, "w") as f:
        f.writelines("leak:%s\n" % library for library in LEAKS_OUTSIDE)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                 "strict_string_checks=0"]))
    env["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"),
                                                 "suppressions=" + suppressions]))
    rc = os.path.join(work, "openbox.xml")
    with open(rc, "w") as f:
        f.write(OPENBOX_RC)
    openbox = subprocess.Popen(["openbox", "--config-file", rc], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Openbox owns the screen once wmctrl finds it.
    wait_until("openbox", lambda: run(["wmctrl", "-m"], env).returncode == 0, step=0.05)
    return env, [openbox, xvfb]


def windows(env, pid, title, visible=False):
    found = run(["xdotool", "search", "--all"] + (["--onlyvisible"] if visible else []) +
                ["--pid", str(pid), "--name", "^%s$" % title], env)
    return found.stdout.split()


def geometry(env, window):
    """The window's absolute x, y, width and height."""
    info = run(["xwininfo", "-id", window], env).stdout
    field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"))


def close_button(env, window):
    """The centre of the close button that openbox draws for window: the
    right-most small square window above the client, in its frame."""
    frame = window
    while True:
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)",
                           run(["xwininfo", "-tree", "-id", frame], env).stdout).group(1)
        if "(the root window)" in run(["xwininfo", "-id", parent], env).stdout:
            break
        frame = parent
    x, y, _, _ = geometry(env, window)
    best = None
    for line in run(["xwininfo", "-tree", "-id", frame], env).stdout.splitlines():
        m = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$", line)
        if not m:
            continue
        w, h, ax, ay = map(int, m.groups())
        if w == h and 8 <= w <= 40 and ay + h <= y and ax >= x and (best is None or ax > best[0]):
            best = (ax, ay, w)
    if best is None:
        raise Failure("no close button in the frame of window " + window)
    return best[0] + best[2] // 2, best[1] + best[2] // 2


def whole_report():
    length = MODEL_SIZE - 12 + 1
    return b"\r\n***%s***\r\n 12 %08X %d \r\n" % (MODEL.encode(), length, length)


def close_during_run(program, env, folder, how):
    """Starts the program on folder, clicks Report, closes the window by how
    while the run reads the model; returns the seconds the program took to
    end after the request."""
    process = subprocess.Popen([program, "."], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        window = wait_until("the window", lambda: windows(env, process.pid, "Form1"))[0]
        run(["xdotool", "windowactivate", "--sync", window], env)
        x, y, _, _ = geometry(env, window)
        run(["xdotool", "mousemove", str(x + REPORT_AT[0]), str(y + REPORT_AT[1]), "click", "1"],
            env)
        # The run writes its report under a temporary name once it has begun.
        wait_until("the run", lambda: any(n.startswith(".~") for n in os.listdir(folder)))
        time.sleep(0.3)
        if process.poll() is not None or windows(env, process.pid, "Ready"):
            raise Failure("the run ended before the close: make the model larger")
        if how == "_NET_CLOSE_WINDOW":
            command = ["wmctrl", "-i", "-c", window]
        elif how == "Alt+F4":
            command = ["xdotool", "key", "alt+F4"]
        else:
            bx, by = close_button(env, window)
            command = ["xdotool", "mousemove", str(bx), str(by), "click", "1"]
        asked = time.monotonic()
        run(command, env)
        boxes = []
        closed = None
        while process.poll() is None and time.monotonic() - asked < WAIT_S:
            if closed is None and not windows(env, process.pid, "Form1", visible=True):
                closed = time.monotonic() - asked
            boxes += windows(env, process.pid, "Ready") + windows(env, process.pid,
                                                                   "Report failed")
        ended = time.monotonic() - asked
        if closed is None:
            closed = ended
        if process.poll() is None:
            raise Failure("still running %.1f s after the close%s" %
                          (ended, ", with a box up" if boxes else ""))
        if boxes:
            raise Failure("a box came up")
        if process.returncode != 0:
            raise Failure("exit status %d: %s" % (process.returncode, process.stderr.read()))
        return closed, ended
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stderr.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    program = sys.argv[1]
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print("skipped: %s not installed (scripts/deps test installs them)" % ", ".join(missing))
        return SKIPPED
    failures = 0
    with tempfile.TemporaryDirectory(prefix="3do-strings-close.") as work:
        env, servers = start_display(work)
        try:
            folder = os.path.join(work, "models")
            os.mkdir(folder)
            with open(os.path.join(folder, MODEL), "wb") as f:
                f.write(b"NRTS" + b"\0" * 4 + struct.pack("<i", MODEL_SIZE - 12 + 1))
                f.truncate(MODEL_SIZE)
            for how in ("_NET_CLOSE_WINDOW", "Alt+F4", "the close button"):
                try:
                    closed, ended = close_during_run(program, env, folder, how)
                    left = sorted(os.listdir(folder))
                    report = os.path.join(folder, "strings.txt")
                    if left not in ([MODEL], [MODEL, "strings.txt"]):
                        raise Failure("left in the folder: %s" % left)
                    if os.path.exists(report):
                        with open(report, "rb") as f:
                            if f.read() != whole_report():
                                raise Failure("a report cut short was left")
                        os.remove(report)
                    if closed > BOUND_S:
                        raise Failure("the window closed %.3f s after the request, more than "
                                      "%.1f s" % (closed, BOUND_S))
                    print("closed by %s during the run: the window closed %.3f s after it, "
                          "the program ended %.3f s after it" % (how, closed, ended))
                except Failure as e:
                    print("FAILED: closed by %s: %s" % (how, e))
                    failures += 1
                    for name in os.listdir(folder):
                        if name != MODEL:
                            os.remove(os.path.join(folder, name))
        finally:
            for server in servers:
                server.terminate()
                try:
                    server.wait(timeout=WAIT_S)
                except subprocess.TimeoutExpired:
                    server.kill()
                    server.wait()
    print("%d passed, %d failed" % (3 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
