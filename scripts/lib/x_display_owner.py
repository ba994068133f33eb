#!/usr/bin/python3
"""Whether the X server that answers on display N is the one a given process started:
    x_display_owner.py N PID
Both of the display's sockets (the abstract one, which X clients try first, and the file in
/tmp/.X11-unix, which some clients take alone) must be listened on by PID or one of its children.
X servers of sessions side by side share one space of display numbers, and a server starting or
ending there can take or remove another's socket. Exits 0 when both are PID's, else 1 naming
the socket and who answers it."""
import os
import socket
import struct
import sys


def listener(address):
    """The process number of who listens at `address`, None when nobody does."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(5)
        try:
            client.connect(address)
        except OSError:
            return None
        pid, _uid, _gid = struct.unpack("3i", client.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                               struct.calcsize("3i")))
        return pid


def family(pid):
    """PID and its children."""
    members = {pid}
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            members.update(int(child) for child in children.read().split())
    except OSError:
        pass
    return members


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    display, pid = sys.argv[1], int(sys.argv[2])
    ours = family(pid)
    path = f"/tmp/.X11-unix/X{display}"
    status = 0
    for name, address in (("the abstract socket", "\0" + path), ("the socket file", path)):
        answers = listener(address)
        if answers not in ours:
            print(f"x_display_owner: {name} of :{display} is answered by "
                  f"{'nobody' if answers is None else f'process {answers}'}, not by {pid} or its children",
                  file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
