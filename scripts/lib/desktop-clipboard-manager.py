#!/usr/bin/python3
"""A clipboard manager on the private desktop session, for the real-desktop tests.

Runs Debian's parcellite without its tray icon. It reads every new content of the clipboard as
soon as it appears (and polls it twice a second), keeps a history, and takes the clipboard over
with the last text it read when the owner goes away: what a user's clipboard manager does to a
paste that stages its text on the clipboard. Its configuration and history live in a folder of
their own, never the user's. Speaks the line protocol of desktop-fields.py:

  python3 scripts/lib/desktop-clipboard-manager.py

parcellite reads on its own schedule (twice a second); beside it runs a reader that asks for the
text the moment anything new appears on the clipboard (a toolkit's owner-change signal), as managers
that follow every change do, so a staged paste always meets such a read.

Prints "ready <process id of the manager> reader <process id of the reader>" once the manager has
read a copy made for it and took the clipboard over when that copy's owner left (so it watches the
clipboard and holds its last text, as a user's manager does) and the reader listens, or
"unavailable <why>" and exits 1. The copy is served twice, once to the reader and once to the
manager: the reader asks at once, so a copy served once never reached the manager. Nothing of the
manager tells that it read; its owning the clipboard afterwards does. Then "read text" or "read none" each time the reader asked for a
new content and got a text or nothing. Reads commands on its standard input:
  quit                          ends the manager
It ends the manager too on SIGTERM or when its input closes.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import waits

READY_LIMIT = 20  # seconds for the manager to read the first copy


def eager_reader():
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gdk, Gtk
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)

    def got(unused, text, *data):
        print("read " + ("none" if text is None else "text"), flush=True)

    clipboard.connect("owner-change", lambda clip, event: clip.request_text(got, None))
    print("listening", flush=True)
    Gtk.main()
    return 0


def clipboard_owner():
    """A reader of the display's CLIPBOARD owner: its window, 0 while no one owns it."""
    import ctypes
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    display = x11.XOpenDisplay(None)
    if not display:
        return None
    selection = x11.XInternAtom(display, b"CLIPBOARD", 0)
    return lambda: x11.XGetSelectionOwner(display, selection)


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--reader":
        return eager_reader()
    if shutil.which("parcellite") is None or shutil.which("xclip") is None:
        print("unavailable parcellite or xclip is not installed (scripts/setup)", flush=True)
        return 1
    home = tempfile.mkdtemp(prefix="clipboard-manager-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    manager = subprocess.Popen(["parcellite", "--no-icon"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reader = subprocess.Popen(["/usr/bin/python3", os.path.abspath(sys.argv[0]), "--reader"], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)

    def finish(*unused):
        for process in (reader, manager):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(home, ignore_errors=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, finish)
    if reader.stdout.readline().strip() != "listening":
        print("unavailable the reader of every new content did not start", flush=True)
        finish()
    owner = clipboard_owner()
    if owner is None:
        print("unavailable no X display", flush=True)
        finish()
    # xclip serves exactly two requests and ends: the reader's read of the new copy and the
    # manager's.
    probe = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-loops", "2", "-quiet"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    probe.stdin.write(b"clipboard manager probe")
    probe.stdin.close()
    probe_owner = waits.wait_until_or_none(owner, READY_LIMIT, every=0.02)
    try:
        probe.wait(READY_LIMIT)
    except subprocess.TimeoutExpired:
        probe.kill()
        probe.wait()
        print("unavailable the clipboard manager never read the clipboard", flush=True)
        finish()
    if not probe_owner or probe.returncode != 0:
        print("unavailable the probe never held the clipboard", flush=True)
        finish()
    # The manager takes the clipboard over once the probe's owner left: the one sign that it read.
    if not waits.wait_until_or_none(lambda: owner() not in (0, probe_owner), READY_LIMIT, every=0.02):
        print("unavailable the clipboard manager never took the clipboard over", flush=True)
        finish()
    if manager.poll() is not None:
        print("unavailable the clipboard manager ended", flush=True)
        return 1
    print("ready %d reader %d" % (manager.pid, reader.pid), flush=True)
    import selectors
    selector = selectors.DefaultSelector()
    selector.register(sys.stdin, selectors.EVENT_READ, "command")
    selector.register(reader.stdout, selectors.EVENT_READ, "reader")
    while True:
        for key, unused in selector.select():
            line = key.fileobj.readline()
            if key.data == "reader":
                if not line:
                    selector.unregister(reader.stdout)
                else:
                    print(line.rstrip("\n"), flush=True)
            elif not line or line.strip() == "quit":
                if line:
                    print("done quit", flush=True)
                finish()


if __name__ == "__main__":
    sys.exit(main())
