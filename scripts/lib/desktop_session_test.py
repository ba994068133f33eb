#!/usr/bin/python3
"""Checks scripts/desktop's sessions side by side.
- Runtime folders: two sessions started side by side from folders deep in a checkout each get one
  of their own, private, with room for the sockets the application makes there (its windows',
  whose path ends at 107 bytes), removed by `stop`; the runtime folder of a session that ended
  without `stop` (its test killed) is removed by the next start.
- Displays: X11 and Wayland sessions starting and stopping side by side each come up on a display
  whose two sockets their own server answers; a Wayland session whose display socket file another
  server removes while it starts (as an X server ending on a number does) starts again on a
  display of its own rather than failing.
- Owners: a session ends with the process that started it, however that ends (SIGKILL, SIGTERM,
  its own exit without `stop`), X11 or Wayland, a keyring's too, an owner that ran
  `eval "$(scripts/desktop start)"` included: every process of it gone within a bound, its runtime
  folder removed, and a session beside it untouched; a `stop` leaves no keeper behind.
- The fields helpers a test closes with SIGTERM (a terminal, a browser page) end what they started
  and leave nothing in the temporary folder.
Exits 0 when every case passed; a failing run keeps its folder and names it."""
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

import waits

HERE = os.path.dirname(os.path.abspath(__file__))
DESKTOP = os.path.join(HERE, "..", "desktop")
# Where the application puts a window's socket in its runtime folder (platform/winmsg).
WINDOW_SOCKET = os.path.join("murmurquill-windows", "0123456789abcdef.win")
sys.path.insert(0, HERE)
from saved_process import start_of  # noqa: E402


def desktop(*arguments, folder, session="x11"):
    return subprocess.run([DESKTOP, *arguments, folder],
                          env=dict(os.environ, MQ_DESKTOP_WM="none", MQ_DESKTOP_SESSION=session),
                          capture_output=True, text=True, timeout=120)


def saved(folder, name):
    """The process number `start` saved under `name`, or None."""
    try:
        with open(os.path.join(folder, "pids")) as pids:
            for line in pids:
                fields = line.split()
                if fields and fields[0] == name:
                    return int(fields[1])
    except OSError:
        pass
    return None


def own_display(folder, server, printed, failures):
    """The session's display must be answered, on both its sockets, by its own server."""
    display = environment(printed).get("DISPLAY", "")[1:]
    check = subprocess.run([sys.executable, os.path.join(HERE, "x_display_owner.py"), display,
                            str(saved(folder, server))], capture_output=True, text=True, timeout=30)
    if check.returncode != 0:
        failures.append(f"{folder}: its display :{display} is not its own: {check.stderr.strip()}")


def helpers_leave_nothing(deep, failures):
    """A terminal's and a browser page's helper, ended as the tests' harness ends them."""
    folder = os.path.join(deep, "helpers")
    out = desktop("start", folder=folder)
    if out.returncode != 0:
        failures.append(f"helpers: the session did not start: {out.stderr.strip()}")
        return
    try:
        for helper in ("desktop-terminal.py", "desktop-browser.py"):
            temporary = os.path.join(folder, "tmp-" + helper)
            os.mkdir(temporary)
            env = dict(os.environ, **environment(out.stdout), TMPDIR=temporary)
            process = subprocess.Popen([sys.executable, os.path.join(HERE, helper)], env=env, text=True,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            first = process.stdout.readline()
            if first.startswith("unavailable "):
                process.wait(30)
                continue
            if not first.startswith("ready "):
                failures.append(f"helpers: {helper} did not show its window: {first!r}")
            started = {p for p in os.listdir("/proc") if p.isdigit()}
            process.stdin.close()
            process.terminate()
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                failures.append(f"helpers: {helper} did not end within 30 s of SIGTERM")
                process.kill()
                process.wait()
            left = [os.path.relpath(os.path.join(root, name), temporary)
                    for root, folders, files in os.walk(temporary) for name in folders + files]
            if left:
                failures.append(f"helpers: {helper} ended by SIGTERM left {left[:8]} in the temporary folder")
            orphans = []
            for pid in started:
                try:
                    with open(f"/proc/{pid}/environ", "rb") as variables:
                        given = f"TMPDIR={temporary}".encode()
                        if any(v == given or v.startswith(given + b"/") for v in variables.read().split(b"\0")):
                            orphans.append(pid)
                except OSError:
                    pass
            if orphans:
                failures.append(f"helpers: {helper} ended by SIGTERM left its programs running: {orphans}")
                for pid in orphans:
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except OSError:
                        pass
    finally:
        desktop("stop", folder=folder)


def side_by_side(deep, failures):
    """Four X11 and four Wayland sessions, each started and stopped three times, all at once."""
    def walk(kind, n):
        folder = os.path.join(deep, f"side-{kind}-{n}")
        server = "sway" if kind == "wayland" else "xvfb"
        for round in range(3):
            out = desktop("start", folder=folder, session=kind)
            if out.returncode != 0:
                failures.append(f"{folder}: start {round + 1} failed: {out.stderr.strip()}")
            else:
                own_display(folder, server, out.stdout, failures)
            desktop("stop", folder=folder, session=kind)
    walkers = [threading.Thread(target=walk, args=(kind, n)) for n in range(4) for kind in ("x11", "wayland")]
    for walker in walkers:
        walker.start()
    for walker in walkers:
        walker.join()


def removed_socket(deep, failures):
    """The socket file of the display a Wayland session's compositor takes is removed as it starts."""
    folder = os.path.join(deep, "removed-socket")
    config = os.path.join(folder, "sway.conf")
    struck = []
    done = threading.Event()

    def strike():
        # The compositor binds its display's sockets as it starts, before its start is checked.
        while not done.wait(0.005) and not struck:
            for name in os.listdir("/tmp/.X11-unix"):
                lock = f"/tmp/.{name}-lock"
                try:
                    with open(lock) as owner:
                        pid = int(owner.read().strip(" \0\n"))
                    with open(f"/proc/{pid}/cmdline", "rb") as command:
                        ours = config.encode() in command.read()
                except (OSError, ValueError):
                    continue
                if ours:
                    os.unlink(os.path.join("/tmp/.X11-unix", name))
                    struck.append(name)
                    break
    striker = threading.Thread(target=strike)
    striker.start()
    try:
        out = desktop("start", folder=folder, session="wayland")
    finally:
        done.set()
        striker.join()
    if not struck:
        failures.append("removed socket: the compositor's display socket was never seen, so never removed")
    if out.returncode != 0:
        failures.append(f"removed socket: the start failed: {out.stderr.strip()}")
    else:
        own_display(folder, "sway", out.stdout, failures)
    desktop("stop", folder=folder, session="wayland")


# Each row: what the case shows, the session's kind, its extra environment, how the owner runs
# `start` ("python": a program that runs it as a child; "eval": a shell's command substitution)
# and how the owner ends (a signal, or "exit": it returns without `stop`).
OWNER_CASES = [
    ("an owner killed", "x11", {}, "python", signal.SIGKILL),
    ("a Wayland session's owner killed", "wayland", {}, "python", signal.SIGKILL),
    ("an owner with a keyring killed", "x11", {"MQ_DESKTOP_KEYRING": "1"}, "python", signal.SIGKILL),
    ("a shell that ran eval \"$(start)\" killed", "x11", {}, "eval", signal.SIGKILL),
    ("a shell that ran eval \"$(start)\" ended by SIGTERM", "x11", {}, "eval", signal.SIGTERM),
    ("an owner that exits without stop", "x11", {}, "python", "exit"),
    ("a program that started it through a shell's command line (popen), naming itself, killed", "x11", {},
     "shell", signal.SIGKILL),
]
OWNER_PROGRAMS = {
    # Each starts the session in argv's folder, says the start's status, and lives until its
    # standard input closes.
    "python": [sys.executable, "-c", "import subprocess, sys\n"
               "out = subprocess.run([sys.argv[1], 'start', sys.argv[2]], stdout=subprocess.DEVNULL)\n"
               "print(out.returncode, flush=True)\nsys.stdin.read()\n"],
    "eval": ["bash", "-c", 'eval "$("$0" start "$1")"; echo $?; read -r _ || true'],
    # As popen and system() start it: in `sh -c`, a shell that ends with the start, so the program
    # names itself as the owner (a variable before the command keeps the shell from handing over).
    "shell": [sys.executable, "-c", "import os, shlex, subprocess, sys\n"
              "out = subprocess.run('MQ_DESKTOP_OWNER=%d MQ_DESKTOP_WM=none ' % os.getpid() +\n"
              "                     shlex.join([sys.argv[1], 'start', sys.argv[2]]) + ' >/dev/null 2>&1', shell=True)\n"
              "print(out.returncode, flush=True)\nsys.stdin.read()\n"],
}


class Owner:
    """A process that starts a session and holds it until it is ended."""

    def __init__(self, folder, kind, extra, how):
        self.folder = folder
        env = dict(os.environ, MQ_DESKTOP_WM="none", MQ_DESKTOP_SESSION=kind, **extra)
        env.pop("MQ_DESKTOP_OWNER", None)
        self.process = subprocess.Popen(OWNER_PROGRAMS[how] + [DESKTOP, folder], env=env, text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.started = self.process.stdout.readline().strip() == "0"

    def end(self, how):
        if how == "exit":
            self.process.stdin.close()
        else:
            self.process.send_signal(how)
        self.process.wait(30)


def session_processes(folder):
    """Process descriptors of every process the session in `folder` saved, by name and number."""
    held = []
    with open(os.path.join(folder, "pids")) as pids:
        for line in pids:
            name, pid, start = (line.split() + ["", "", ""])[:3]
            try:
                descriptor = os.pidfd_open(int(pid))
            except OSError:
                continue
            if start_of(pid) == start:
                held.append((name, int(pid), descriptor))
            else:
                os.close(descriptor)
    return held


def ended_within(held, seconds):
    """The names and numbers of the held processes still running after `seconds` in all."""
    waiter = select.poll()
    for _, _, descriptor in held:
        waiter.register(descriptor, select.POLLIN)
    left = {descriptor: (name, pid) for name, pid, descriptor in held}
    deadline = time.monotonic() + seconds
    while left:
        for descriptor, _ in waiter.poll(max(0, int((deadline - time.monotonic()) * 1000))):
            waiter.unregister(descriptor)
            left.pop(descriptor, None)
        if time.monotonic() >= deadline:
            break
    for _, _, descriptor in held:
        os.close(descriptor)
    return sorted(left.values())


def owners_end_sessions(deep, failures):
    """Each row's session, with a session of another owner beside it that must stay."""
    beside_folder = os.path.join(deep, "owner-beside")
    beside = Owner(beside_folder, "x11", {}, "python")
    if not beside.started:
        failures.append("owners: the session beside did not start")
    try:
        for n, (case, kind, extra, how, ending) in enumerate(OWNER_CASES):
            folder = os.path.join(deep, f"owner-{n}")
            owner = Owner(folder, kind, extra, how)
            if not owner.started:
                failures.append(f"owners: {case}: the session did not start")
                owner.end(signal.SIGKILL)
                desktop("stop", folder=folder, session=kind)
                continue
            # The session lasts as long as its owner, whatever the start ran in.
            if desktop("status", folder=folder, session=kind).returncode != 0:
                failures.append(f"owners: {case}: the session ended before its owner")
                owner.end(signal.SIGKILL)
                continue
            runtime = os.readlink(os.path.join(folder, "runtime"))
            held = session_processes(folder)
            names = {name for name, _, _ in held}
            wanted = {"keeper", "dbus", "pulseaudio", "at-spi"} | ({"sway", "xwayland"} if kind == "wayland" else {"xvfb"})
            if "MQ_DESKTOP_KEYRING" in extra:
                wanted.add("keyring")
            if not wanted <= names:
                failures.append(f"owners: {case}: the session runs {sorted(names)}, not all of {sorted(wanted)}")
            owner.end(ending)
            left = ended_within(held, 60)
            if left:
                failures.append(f"owners: {case}: 60 s after its owner ended, the session still runs {left}")
                desktop("stop", folder=folder, session=kind)
            if os.path.exists(runtime):
                failures.append(f"owners: {case}: the runtime folder {runtime} is left")
            if os.path.exists(os.path.join(folder, "pids")):
                failures.append(f"owners: {case}: the session's saved processes were not stopped")
        if desktop("status", folder=beside_folder).returncode != 0:
            failures.append("owners: the session beside the ended ones no longer runs")
        # The ordinary road: `stop` ends the keeper with the rest.
        keeper = [(name, pid, d) for name, pid, d in session_processes(beside_folder) if name == "keeper"]
        desktop("stop", folder=beside_folder)
        left = ended_within(keeper, 0)
        if not keeper or left:
            failures.append(f"owners: `stop` left the session's keeper running ({keeper or 'none saved'})")
    finally:
        beside.end("exit")
        desktop("stop", folder=beside_folder)


def environment(printed):
    values = {}
    for line in printed.splitlines():
        if line.startswith("export ") and "=" in line:
            name, value = line[len("export "):].split("=", 1)
            values[name] = value.strip("'")
    return values


def main():
    failures = []
    work = tempfile.mkdtemp(prefix="mq-test-desktop-session-")
    # As deep as a walk's session folder in a checkout of an ordinary depth.
    deep = os.path.join(work, "a-checkout-of-murmurquill", "build", "journey-wayland-portal")
    folders = [os.path.join(deep, f"desktop-{n}") for n in range(2)]
    started = []
    try:
        runs = [subprocess.Popen([DESKTOP, "start", folder], env=dict(os.environ, MQ_DESKTOP_WM="none"),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for folder in folders]
        runtimes = []
        for folder, run in zip(folders, runs):
            out, err = run.communicate(timeout=120)
            if run.returncode != 0:
                failures.append(f"{folder}: the start failed ({run.returncode}): {err}")
                continue
            started.append(folder)
            runtime = environment(out).get("XDG_RUNTIME_DIR", "")
            runtimes.append(runtime)
            info = os.lstat(runtime) if os.path.isdir(runtime) else None
            if info is None or not stat.S_ISDIR(info.st_mode) or stat.S_IMODE(info.st_mode) != 0o700 \
                    or info.st_uid != os.getuid():
                failures.append(f"{folder}: the runtime folder {runtime!r} is not a private folder of this user")
                continue
            if environment(out).get("DBUS_SESSION_BUS_ADDRESS") != f"unix:path={runtime}/bus":
                failures.append(f"{folder}: the session bus is not in the runtime folder: {out}")
            os.makedirs(os.path.join(runtime, os.path.dirname(WINDOW_SOCKET)), mode=0o700, exist_ok=True)
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as listener:
                    listener.bind(os.path.join(runtime, WINDOW_SOCKET))
            except OSError as error:
                failures.append(f"{folder}: no room for the application's window socket in {runtime!r}: {error}")
        if len(runtimes) == 2 and runtimes[0] == runtimes[1]:
            failures.append(f"the two sessions share the runtime folder {runtimes[0]}")

        for folder, runtime in zip(started, runtimes):
            desktop("stop", folder=folder)
            if os.path.exists(runtime):
                failures.append(f"{folder}: `stop` left the runtime folder {runtime}")
        started = []

        # A session whose test was killed: its processes end, `stop` never runs.
        killed = os.path.join(deep, "killed")
        out = desktop("start", folder=killed)
        if out.returncode != 0:
            failures.append(f"the start of the killed session failed: {out.stderr}")
        else:
            runtime = environment(out.stdout)["XDG_RUNTIME_DIR"]
            with open(os.path.join(killed, "pids")) as saved:
                for line in saved:
                    try:
                        os.kill(int(line.split()[1]), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            # Every process of the session was saved: none serving it outlives them (a bus that a
            # saved process started, its address in the runtime folder, was left running for hours).
            def serving():
                found = []
                for pid in filter(str.isdigit, os.listdir("/proc")):
                    try:
                        with open(f"/proc/{pid}/cmdline", "rb") as command:
                            if runtime.encode() in command.read():
                                found.append(pid)
                    except OSError:
                        pass
                return found
            left = waits.wait_until_or_none(lambda: not serving() or None, 10, every=0.05)
            if left is None:
                failures.append(f"killed session: processes serving its runtime folder were not saved: {serving()}")
                for pid in serving():
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except OSError:
                        pass
            later = desktop("start", folder=folders[0])
            if later.returncode != 0:
                failures.append(f"the start after the killed session failed: {later.stderr}")
            else:
                started.append(folders[0])
            if os.path.exists(runtime):
                failures.append(f"the runtime folder {runtime} of a session that ended without `stop` was left")

        owners_end_sessions(deep, failures)
        side_by_side(deep, failures)
        removed_socket(deep, failures)
        helpers_leave_nothing(deep, failures)
    finally:
        for folder in started:
            desktop("stop", folder=folder)
        desktop("stop", folder=os.path.join(deep, "killed"))
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        print(f"desktop_session: the sessions' folders are kept in {work}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("desktop_session: every case passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
