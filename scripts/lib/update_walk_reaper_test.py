#!/usr/bin/python3
"""Checks the update walk's reaping of its runs' orphans (scripts/lib/update_walk.py): a child that
ended in a session of its own is reaped, also when the walk's own session id reads 0 (its leader
outside this process-id namespace, as under a CI runner), and a child of the walk's own session is
left to the code that waits for it. Exits 0 when every case passed."""
import os
import select
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import update_walk  # noqa: E402


def state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def ended(pid, seconds=10):
    """Whether the child ended within `seconds`: its process descriptor turns readable as it
    ends, and it stays a zombie for the reaper."""
    descriptor = os.pidfd_open(pid)
    try:
        readable, _, _ = select.select([descriptor], [], [], seconds)
        return bool(readable) and state(pid) == "Z"
    finally:
        os.close(descriptor)


def main():
    failures = []
    real_getsid = os.getsid
    for name, new_session, walk_session, reaped in (
            ("an orphan in a session of its own", True, None, True),
            ("an orphan, the walk's own session id reading 0", True, 0, True),
            ("a child of the walk's own session", False, None, False)):
        child = subprocess.Popen(["true"], start_new_session=new_session)
        if not ended(child.pid):
            failures.append(f"{name}: the child did not end")
            continue
        os.getsid = real_getsid if walk_session is None else (lambda pid: walk_session)
        try:
            update_walk._reap_orphans()
        finally:
            os.getsid = real_getsid
        if (state(child.pid) is None) != reaped:
            failures.append(f"{name}: {'left a zombie' if reaped else 'reaped a child the walk waits for'}")
        if not reaped:
            child.wait(timeout=10)
    for failure in failures:
        print(f"update_walk_reaper_test: FAILED: {failure}", file=sys.stderr)
    if not failures:
        print("update_walk_reaper_test: every case passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
