#!/usr/bin/env python3
"""Signals a process (or its process group) known by a saved number only while that number still
names the process that was saved: a number kept in a pid file or a variable outlives its
process, and once the system gives it out again a signal would reach another program (a test's,
a user's) from nowhere. A process is known by its number and its start (field 22 of
/proc/<pid>/stat), which a later holder of the number does not share.

  saved_process.py start PID              prints the start of PID (nothing, exit 1: gone or a zombie)
  saved_process.py signal SIG PID START   signals PID if it still started at START (exit 1: not sent)
  saved_process.py group SIG PGID START   signals the group PGID led by the process saved as
                                          (PGID, START) (exit 1: not sent)
  saved_process.py within SIG PID FOLDER  signals PID if its program lies in FOLDER: for a number
                                          read from another program's record (exit 1: not sent)
"""

import os
import signal
import sys


def start_of(pid, zombie_too=False):
    """The start of a running process, as a string; None when it is gone or (unless
    `zombie_too`) a zombie."""
    try:
        with open(f"/proc/{int(pid)}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, ValueError, IndexError):
        return None
    # fields[0] is field 3 (the state); the start is field 22.
    if len(fields) < 20 or (not zombie_too and fields[0] in ("Z", "X", "x")):
        return None
    return fields[19]


def _signal_if(number, pid, still_meant):
    """Sends `number` to `pid` through a process descriptor opened before `still_meant(pid)` is
    asked: if the number went to another process before the open, the check sees that one; if the
    process meant still runs after, the descriptor is of it, and a later holder of the number is
    never reached through it. Whether it was sent."""
    try:
        descriptor = os.pidfd_open(int(pid))
    except (OSError, ValueError):
        return False
    try:
        if not still_meant(int(pid)):
            return False
        signal.pidfd_send_signal(descriptor, number)
        return True
    except OSError:
        return False
    finally:
        os.close(descriptor)


def signal_saved(number, pid, start):
    """Sends `number` to `pid` only while it is the process that started at `start`; whether it
    was sent."""
    return bool(start) and _signal_if(number, pid, lambda p: start_of(p) == str(start))


def signal_saved_group(number, pgid, start):
    """Sends `number` to the process group that the saved process (pgid, start) leads. While the
    leader runs (its start matches) the group is its own. Once the leader ended, its group keeps
    the number only while members are left, and then no other process can be given it; when the
    number names a process with another start, it was given out again and the group is not ours.
    A leader that ended but is not reaped yet still holds the number, so its group is ours too."""
    now = start_of(pgid, zombie_too=True)
    if now is not None and now != str(start):
        return False
    try:
        os.killpg(int(pgid), number)
        return True
    except OSError:
        return False


def signal_within(number, pid, folder):
    """Sends `number` to `pid` only while its program lies in `folder` (a number another program
    recorded, whose start nobody saved)."""
    return _signal_if(number, pid,
                      lambda p: os.readlink(f"/proc/{p}/exe").startswith(os.path.abspath(folder) + os.sep))


def _signal_number(name):
    name = name.upper()
    if name.isdigit():
        return int(name)
    return int(getattr(signal, name if name.startswith("SIG") else "SIG" + name))


def main(argv):
    if len(argv) == 3 and argv[1] == "start":
        start = start_of(argv[2])
        if start is None:
            return 1
        print(start)
        return 0
    if len(argv) == 5 and argv[1] in ("signal", "group", "within"):
        try:
            number = _signal_number(argv[2])
        except (AttributeError, ValueError):
            print(f"saved_process: unknown signal '{argv[2]}'", file=sys.stderr)
            return 2
        send = {"signal": signal_saved, "group": signal_saved_group, "within": signal_within}[argv[1]]
        return 0 if send(number, argv[3], argv[4]) else 1
    print(__doc__.strip(), file=sys.stderr if len(argv) > 1 and argv[1] not in ("-h", "--help") else sys.stdout)
    return 0 if len(argv) > 1 and argv[1] in ("-h", "--help") else 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
