#!/usr/bin/python3
"""Checks scripts/lib/saved_process.py: a saved number is signalled while it names the process
saved (or, for a group, while its leader or members hold it), and not once that process was
reaped or the number names a process with another start. Exits 0 when every case passed."""
import os
import select
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import saved_process  # noqa: E402


def sleeper(**options):
    return subprocess.Popen(["sleep", "300"], **options)


def main():
    failures = []

    def check(name, sent, wanted, process, ended_by):
        """`process` must have ended by `ended_by` (a signal) or still run (None)."""
        if sent != wanted:
            failures.append(f"{name}: sent {sent}, wanted {wanted}")
        if process is None:
            return
        try:
            code = process.wait(timeout=10 if ended_by else 0.2)
        except subprocess.TimeoutExpired:
            code = None
        if ended_by is None and code is not None:
            failures.append(f"{name}: the process was ended ({code})")
        if ended_by is not None and code != -ended_by:
            failures.append(f"{name}: ended with {code}, wanted {-ended_by}")
        if process.poll() is None:
            process.kill()
            process.wait()

    # One process.
    live = sleeper()
    start = saved_process.start_of(live.pid)
    check("a live process", saved_process.signal_saved(signal.SIGTERM, live.pid, start), True, live, signal.SIGTERM)
    check("the same number once reaped", saved_process.signal_saved(signal.SIGTERM, live.pid, start), False, None, None)
    other = sleeper()
    check("a number whose process has another start",
          saved_process.signal_saved(signal.SIGTERM, other.pid, str(int(saved_process.start_of(other.pid)) + 1)),
          False, other, None)
    zombie = sleeper()
    start = saved_process.start_of(zombie.pid)
    os.kill(zombie.pid, signal.SIGKILL)
    os.waitid(os.P_PID, zombie.pid, os.WEXITED | os.WNOWAIT)
    check("an ended process not yet reaped", saved_process.signal_saved(signal.SIGTERM, zombie.pid, start), False,
          zombie, signal.SIGKILL)

    # A number read from another program's record: by where its program lies.
    inside = sleeper()
    sleep_folder = os.path.dirname(os.readlink(f"/proc/{inside.pid}/exe"))
    check("a program outside the folder", saved_process.signal_within(signal.SIGTERM, inside.pid, "/nonexistent"),
          False, inside, None)
    inside = sleeper()
    check("a program in the folder", saved_process.signal_within(signal.SIGTERM, inside.pid, sleep_folder), True,
          inside, signal.SIGTERM)

    # A group: a shell leading it, with a member that outlives the shell.
    leader = subprocess.Popen(["sh", "-c", "sleep 300 & echo $!; wait"], stdout=subprocess.PIPE,
                              start_new_session=True, text=True)
    member = int(leader.stdout.readline())
    member_end = os.pidfd_open(member)  # turns readable as the member ends
    start = saved_process.start_of(leader.pid)
    sent = saved_process.signal_saved_group(signal.SIGTERM, leader.pid, str(int(start) + 1))
    check("a group whose leader's number has another start", sent, False, None, None)
    os.kill(leader.pid, signal.SIGKILL)
    leader.wait()
    # The leader is reaped; its member still holds the group's number.
    sent = saved_process.signal_saved_group(signal.SIGTERM, leader.pid, start)
    if not sent:
        failures.append("a group whose leader was reaped but whose member is left: not signalled")
        os.kill(member, signal.SIGKILL)
    if not select.select([member_end], [], [], 10)[0]:
        failures.append("the group's member did not end within 10 s")
        signal.pidfd_send_signal(member_end, signal.SIGKILL)
    os.close(member_end)
    leader.stdout.close()

    # The shell functions, under the scripts' strict mode: an entry saved without a start (its process
    # had ended already) is left alone without an error.
    library = os.path.join(os.path.dirname(os.path.abspath(__file__)), "saved-process.bash")
    live = sleeper()
    for name, script, code, ended_by in (
            ("the shell's start reading", f'[[ "$(mq_pid_start {live.pid})" == {saved_process.start_of(live.pid)} ]]', 0,
             None),
            ("the shell's signal of an entry without a start", f"mq_signal_saved TERM {live.pid}", 1, None),
            ("the shell's signal of a saved entry", f"mq_signal_saved TERM {live.pid} $(mq_pid_start {live.pid})", 0,
             signal.SIGTERM)):
        shell = subprocess.run(["bash", "-c", f'set -euo pipefail; . "{library}"; {script}'], capture_output=True,
                               text=True, timeout=30)
        if shell.returncode != code or shell.stderr:
            failures.append(f"{name}: exit {shell.returncode}, wanted {code} {shell.stderr.strip()}")
        if ended_by:
            check(name, True, True, live, ended_by)
    if live.poll() is None:
        live.kill()
        live.wait()

    for failure in failures:
        print("FAIL", failure)
    print("saved_process:", "passed" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
