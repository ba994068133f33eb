#!/usr/bin/env python3
"""Ends a scripts/desktop session when the process that owns it ends, as a login session ends
with its user: however the owner ends (its own exit, a signal, SIGKILL at a test's time-out),
nothing of the session is left running.

  desktop-keeper.py OWNER OWNER_START STARTER STARTER_START FOLDER

OWNER is the process whose end ends the session and OWNER_START its start (field 22 of
/proc/PID/stat, as saved_process.py reads it; empty when the owner was already gone). STARTER is
the `scripts/desktop start` that started this keeper: its processes are saved only once it has
made them, so the stop waits for that start to end first. FOLDER is the session's folder.

The keeper sleeps on a process descriptor of the owner (no polling): the descriptor becomes
readable when the owner ends. It then runs the session's `stop`, which ends every process the
start saved and removes the runtime folder, and ends with it. A `stop` run by anyone else ends
the keeper first (SIGTERM), so a session stopped in the ordinary way leaves no keeper behind."""
import os
import select
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from saved_process import start_of  # noqa: E402

DESKTOP = os.path.join(HERE, "..", "desktop")


def descriptor_of(pid, start):
    """A process descriptor of the process `pid` that started at `start`, or None when that
    process is gone (its number may name another process by now). A zombie still counts: it has
    ended, so its descriptor is readable at once."""
    if not pid or not start:
        return None
    try:
        descriptor = os.pidfd_open(int(pid))
    except (OSError, ValueError):
        return None
    # Looked at after the open: if the number was given to another process before it, the start
    # differs; if it is still the process meant, the descriptor is of it for good.
    if start_of(pid, zombie_too=True) != start:
        os.close(descriptor)
        return None
    return descriptor


def wait_for_end(descriptor):
    if descriptor is None:
        return
    waiter = select.poll()
    waiter.register(descriptor, select.POLLIN)
    # No bound: the owner may rightly run for days. A stop from anyone else ends this process.
    while not waiter.poll():
        pass
    os.close(descriptor)


def main(arguments):
    if len(arguments) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    owner, owner_start, starter, starter_start, folder = arguments
    os.chdir("/")
    wait_for_end(descriptor_of(owner, owner_start))
    print(f"desktop-keeper: the owner {owner} of the session in {folder} ended; stopping the session",
          file=sys.stderr, flush=True)
    # The start's own waits are bounded, so this wait is too.
    wait_for_end(descriptor_of(starter, starter_start))
    stopped = subprocess.run(["bash", DESKTOP, "stop", folder], stdin=subprocess.DEVNULL)
    return stopped.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
