#!/usr/bin/python3
"""A clipboard manager on the private desktop session, for the real-desktop tests.

Runs Debian's parcellite without its tray icon. It reads every new content of the clipboard as
soon as it appears (and polls it twice a second), keeps a history, and takes the clipboard over
with the last text it read when the owner goes away: what a user's clipboard manager does to a
paste that stages its text on the clipboard. Its configuration and history live in a folder of
their own, never the user's. Speaks the line protocol of desktop-fields.py:

  python3 scripts/lib/desktop-clipboard-manager.py

Prints "ready <process id of the manager>" once the manager has read a copy made for it (so it
watches the clipboard), or "unavailable <why>" and exits 1. Reads commands on its standard input:
  quit                          ends the manager
It ends the manager too on SIGTERM or when its input closes.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

READY_LIMIT = 20  # seconds for the manager to read the first copy


def main():
    if shutil.which("parcellite") is None or shutil.which("xclip") is None:
        print("unavailable parcellite or xclip is not installed (scripts/setup)", flush=True)
        return 1
    home = tempfile.mkdtemp(prefix="clipboard-manager-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    manager = subprocess.Popen(["parcellite", "--no-icon"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def finish(*unused):
        if manager.poll() is None:
            manager.terminate()
            try:
                manager.wait(5)
            except subprocess.TimeoutExpired:
                manager.kill()
                manager.wait()
        shutil.rmtree(home, ignore_errors=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, finish)
    # xclip serves exactly one request and ends: the manager's read of the new copy.
    try:
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "-loops", "1", "-quiet"],
                       input=b"clipboard manager probe", stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=READY_LIMIT, check=True)
    except (subprocess.TimeoutExpired, subprocess.CalledProcessError):
        print("unavailable the clipboard manager never read the clipboard", flush=True)
        finish()
    if manager.poll() is not None:
        print("unavailable the clipboard manager ended", flush=True)
        return 1
    # It takes the clipboard over once the probe's owner left; let that settle before a test copies.
    time.sleep(0.5)
    print("ready %d" % manager.pid, flush=True)
    for line in sys.stdin:
        if line.strip() == "quit":
            print("done quit", flush=True)
            break
    finish()


if __name__ == "__main__":
    sys.exit(main())
