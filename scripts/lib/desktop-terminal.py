#!/usr/bin/python3
"""A terminal emulator of another application, for the real-desktop tests.

Starts Debian's lxterminal (or, with DESKTOP_TERMINAL_PROGRAM=xterm or urxvt in the environment,
xterm or rxvt-unicode, whose paste keys insert the primary selection; with foot, the native Wayland
terminal, in a Wayland session) running a small reader that takes every character the
terminal hands it, as a program at a shell prompt would, and tells what it got. Speaks the line
protocol of desktop-fields.py so the same tests can drive it:

  python3 scripts/lib/desktop-terminal.py [--title TITLE]

Prints "ready <X window id>" ("ready wayland" for foot, whose window has no X id) once the
terminal's window is shown and its reader runs, then
"changed terminal <text>" each time the reader got more (all it got so far), and "interrupted"
when the program in the terminal got an interrupt (a Ctrl+C typed into it). Reads commands, one a
line, on its standard input:
  focus terminal                accepted (the window has the focus from the start)
  quit                          closes the terminal
"""

import os
import shutil
import select
import signal
import subprocess
import sys
import tempfile

import desktop_fields_arguments
import ended_by_signal
import waits


def reader(report):
    # The terminal's program: characters as they come (no line editing), interrupts still on.
    import termios
    import tty
    out = open(report, "w", buffering=1)
    signal.signal(signal.SIGINT, lambda *unused: out.write("interrupted\n"))
    tty.setcbreak(sys.stdin.fileno(), termios.TCSANOW)
    out.write("reading\n")
    got = ""
    while True:
        c = os.read(sys.stdin.fileno(), 1024)
        if not c:
            return 0
        got += c.decode("utf-8", "replace")
        out.write("changed terminal " + got.replace("\n", "\\n").replace("\r", "\\r") + "\n")


def window_of(title, limit):
    """The X id of the terminal's window (another process's), once the server lists it; 0 past `limit`."""
    def listed():
        tree = subprocess.run(["xwininfo", "-root", "-tree"], stdout=subprocess.PIPE, text=True).stdout
        for line in tree.splitlines():
            if '"%s"' % title in line:
                return int(line.split()[0], 16)
        return None
    return waits.wait_until_or_none(listed, limit, every=0.05) or 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--reader":
        return reader(argv[2])
    title, status = desktop_fields_arguments.parse(argv, __doc__, "desktop-terminal", "Desktop terminal %d" % os.getpid())
    if status is not None:
        return status

    def say(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    folder = tempfile.mkdtemp(prefix="desktop-terminal-")
    # Ended by a signal (a test's harness closing it), it still removes its folder.
    ending = ended_by_signal.Ending()
    try:
        return run_terminal(argv, title, folder, say, ending)
    finally:
        ending.cleaning = True
        shutil.rmtree(folder, ignore_errors=True)


def run_terminal(argv, title, folder, say, ending):
    report = os.path.join(folder, "report")
    open(report, "w").close()
    reader_command = ["/usr/bin/python3", os.path.abspath(argv[0]), "--reader", report]
    program = os.environ.get("DESKTOP_TERMINAL_PROGRAM")
    wayland = program == "foot"
    if program in ("xterm", "urxvt"):
        terminal = subprocess.Popen([program, "-T", title, "-geometry", "80x10", "-e"] + reader_command)
    elif wayland:
        terminal = subprocess.Popen(["foot", "--title=" + title] + reader_command,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        # lxterminal runs its command through the user's login shell ($SHELL), which reads the
        # user's start-up files; a machine's (a version manager's rehash waiting for its lock,
        # seen for 60 s) could hold the reader past every bound here. The plain shell reads none.
        terminal = subprocess.Popen(["lxterminal", "--no-remote", "--title=" + title, "-e", " ".join(reader_command)],
                                    env=dict(os.environ, SHELL="/bin/sh"))
    try:
        # A native Wayland window is found by the compositor's list, not by the X server: its reader
        # running is the sign it is there.
        window = 1 if wayland else window_of(title, 20)
        follow = open(report)
        # Another process's report file: read again in turn until the reader says it runs.
        if window:
            waits.wait_until_or_none(lambda: follow.readline() == "reading\n", 20, every=0.02)
        say("ready wayland" if wayland else "ready %d" % window)

        import selectors
        selector = selectors.DefaultSelector()
        selector.register(sys.stdin, selectors.EVENT_READ)
        while True:
            for line in iter(follow.readline, ""):
                say(line.rstrip("\n"))
            if selector.select(timeout=0.02):
                line = sys.stdin.readline()
                if not line or line.startswith("quit"):
                    break
                say("done " + line.split(" ", 1)[0].strip())
    finally:
        ending.cleaning = True
        # The terminal's shell and reader run in a session of their own (the terminal's pty) and
        # end on its hang-up only after the terminal itself: wait for them too, or a busy machine
        # still shows them running once this helper has ended.
        children = [fd for fd in map(pidfd, descendants(terminal.pid)) if fd is not None]
        terminal.terminate()
        try:
            terminal.wait(10)
        except subprocess.TimeoutExpired:
            terminal.kill()
            terminal.wait()
        for child in children:
            if not select.select([child], [], [], 10)[0]:
                signal.pidfd_send_signal(child, signal.SIGKILL)
                select.select([child], [], [], 10)
            os.close(child)
    return 0


def descendants(pid):
    """The processes below `pid`, read from the kernel's list of each one's children."""
    found, queue = [], [pid]
    while queue:
        parent = queue.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as listed:
                below = [int(p) for p in listed.read().split()]
        except OSError:
            below = []
        found += below
        queue += below
    return found


def pidfd(pid):
    """A descriptor that becomes readable when the process ends; None when it is gone already."""
    try:
        return os.pidfd_open(pid)
    except OSError:
        return None


if __name__ == "__main__":
    sys.exit(main(sys.argv))
