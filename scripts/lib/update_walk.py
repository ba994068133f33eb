#!/usr/bin/python3
"""The update chain walked as a user meets it, on the desktop session in DISPLAY (scripts/update-walk).

  python3 scripts/lib/update_walk.py --work FOLDER [refused|update|upgrade ...]

Each step starts scripts/run in a process group of its own with its state under FOLDER/<step>,
the release feed's stand-in offering the next version as the step wants it; the update button is
found on the accessibility bus and clicked through the X server's input extension; what happened
is read from the launcher's log, the installation's files, /proc and the screen (a picture of
each step in FOLDER/<step>/NN-*.png). Every wait has a deadline and says what it waited for when
it fails. Exits 0 when every step passed.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from accessible import NotFound, click_named, find  # noqa: E402
from journey import Failure, Log, Shots, main_window, wait_until  # noqa: E402

FIRST, NEXT = "1.0.15", "1.0.16"
BUTTON = ("push button", "Restart to update")


class Run:
    """scripts/run for one step, in a process group of its own, as a terminal runs it."""

    def __init__(self, folder, environment):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.env = dict(os.environ)
        for name in ("XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"):
            self.env[name] = os.path.join(folder, name.lower())
            os.makedirs(self.env[name], exist_ok=True)
        self.env.update(environment)
        self.env.setdefault("MQ_RUN_JOBS", "2")
        self.state = os.path.join(self.env["XDG_STATE_HOME"], "murmurquill")
        self.installation = os.path.join(self.state, "installation")
        self.launcher_log = Log(os.path.join(self.env["XDG_CONFIG_HOME"], "MurmurQuill", "Logs", "launcher.log"))
        self.app_log = Log(os.path.join(self.state, "native-diagnostics.log"))
        self.output = open(os.path.join(folder, "run.log"), "w")
        self.process = subprocess.Popen([os.path.join(REPO, "scripts", "run")], cwd=REPO, env=self.env,
                                        stdout=self.output, stderr=subprocess.STDOUT, start_new_session=True)

    def active_version(self):
        try:
            with open(os.path.join(self.installation, "state", "activation.json")) as f:
                return json.load(f).get("activeVersion")
        except (OSError, ValueError):
            return None

    def applications(self):
        """The process ids of the installation's applications and the folder each runs from."""
        found = {}
        versions = os.path.join(self.installation, "versions")
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if exe.startswith(versions + os.sep):
                found[int(pid)] = os.path.dirname(exe)
        return found

    def processes_from(self, folder):
        """Process ids whose program lies in `folder`."""
        out = []
        for pid in os.listdir("/proc"):
            try:
                if pid.isdigit() and os.readlink(f"/proc/{pid}/exe").startswith(folder + os.sep):
                    out.append(int(pid))
            except OSError:
                continue
        return out

    def interrupt(self, seconds):
        """Ctrl+C: SIGINT to the run's process group; whether the run ended within `seconds`."""
        try:
            os.killpg(self.process.pid, signal.SIGINT)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def close(self):
        if self.process.poll() is None and not self.interrupt(30):
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        # What the step's run started in sessions of their own (the next launcher, its application).
        for pid in self.processes_from(self.installation):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.output.close()


def button_shown(seconds):
    try:
        return find(*BUTTON, seconds=seconds)
    except NotFound:
        return None


def installation_windows():
    """The viewable X windows that a launcher's update progress child shows ("--update-progress",
    told by the window's _NET_WM_PID), as xwininfo lines."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    shown = []
    for line in out.splitlines():
        if '("murmurquill" "MurmurQuill")' not in line:
            continue
        window = line.split()[0]
        pid = re.search(r"= (\d+)", subprocess.run(["xprop", "-id", window, "_NET_WM_PID"], capture_output=True,
                                                   text=True).stdout)
        try:
            with open(f"/proc/{pid.group(1)}/cmdline", "rb") as f:
                if b"--update-progress" not in f.read():
                    continue
        except (AttributeError, OSError):
            continue
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "IsViewable" in info:
            shown.append(line.strip())
    return shown


def step_refused(run, shots):
    # The download is fetched and refused at its signature; no update is offered.
    line = run.launcher_log.wait(r"Update check failed: ", "the refused download", 300)
    print(f"update-walk: the launcher says: {line}", flush=True)
    wait_until(main_window, "the main window on the screen", 240)
    run.app_log.wait(r"stage=authentication_state state=", "the application's sign-in state", 240)
    shots.take("refused")
    if button_shown(10):
        raise Failure("the update button shows for a download the launcher refused")
    staging = os.path.join(run.installation, "staging")
    kept = [os.path.join(d, f) for d, _, files in os.walk(staging) for f in files] if os.path.isdir(staging) else []
    if kept:
        raise Failure(f"the refused download left files behind: {kept[:5]}")
    if os.path.exists(os.path.join(run.installation, "versions", NEXT)):
        raise Failure(f"the refused download became versions/{NEXT}")
    if run.active_version() != FIRST:
        raise Failure(f"activation.json names {run.active_version()} after a refused download")
    if run.processes_from(staging):
        raise Failure("a program of the refused download runs")
    ran = {os.path.basename(folder) for folder in run.applications().values()}
    if ran != {"app"} or any(NEXT in folder for folder in run.applications().values()):
        raise Failure(f"the applications running are {run.applications()}")


def click_update(run, shots):
    wait_until(main_window, "the main window on the screen", 240)
    where = find(*BUTTON, seconds=300)
    print(f"update-walk: the update button shows at {where}", flush=True)
    shots.take("update-offered")
    before = run.applications()
    run.launcher_log.mark()
    click_named(*BUTTON, seconds=30)
    return before


def step_update(run, shots):
    before = click_update(run, shots)
    # While the application ends and the new version starts, the progress window is on the display.
    seen = wait_until(installation_windows, "the update progress window on the display", 30)
    print(f"update-walk: the progress window: {seen}", flush=True)
    shots.snap("update-progress")
    run.launcher_log.wait(rf"Activated update {re.escape(NEXT)}", "the activation of the new version", 60)
    run.launcher_log.wait(r"Update progress window closed", "the progress window's close", 240)
    run.launcher_log.wait(r"Application ready: ", "the new version's readiness", 240)
    wait_until(main_window, "the main window on the screen again", 120)
    now = wait_until(lambda: {p: f for p, f in run.applications().items() if p not in before},
                     "the application started again", 60)
    folders = set(now.values())
    if folders != {os.path.join(run.installation, "versions", NEXT, "app")}:
        raise Failure(f"the application runs from {folders}, not versions/{NEXT}/app")
    if run.active_version() != NEXT:
        raise Failure(f"activation.json names {run.active_version()}, not {NEXT}")
    if installation_windows():
        raise Failure(f"the progress window is still shown: {installation_windows()}")
    shots.take("updated")


def step_upgrade(run, shots):
    before = click_update(run, shots)
    trace = os.path.join(run.state, "standins", "launcher-upgrade", "setup-trace.txt")

    def successor():
        try:
            with open(trace) as f:
                m = re.search(r"^started the new launcher (\d+)$", f.read(), re.M)
            return int(m.group(1)) if m else None
        except OSError:
            return None
    launcher = wait_until(successor, "the setup program to start the next launcher", 120)
    now = wait_until(lambda: {p: f for p, f in run.applications().items() if p not in before},
                     "the application started by the next launcher", 240)
    folders = set(now.values())
    if folders != {os.path.join(run.installation, "versions", NEXT, "app")}:
        raise Failure(f"after the upgrade the application runs from {folders}, not versions/{NEXT}/app")
    wait_until(main_window, "the main window after the upgrade", 240)
    shots.take("upgraded")
    # Ctrl+C in the terminal of scripts/run: the run, the next launcher and its application end.
    started = time.monotonic()
    if not run.interrupt(60):
        raise Failure("Ctrl+C did not end scripts/run within 60 s after the launcher's upgrade")
    wait_until(lambda: not os.path.exists(f"/proc/{launcher}") and not run.processes_from(run.installation),
               "the next launcher and its application to end after Ctrl+C", 30)
    print(f"update-walk: Ctrl+C ended the run, the next launcher and the application in "
          f"{time.monotonic() - started:.1f} s", flush=True)


STEPS = {
    "refused": ({"MQ_RUN_OFFER_UPDATE": "foreign-signer"}, step_refused),
    "update": ({"MQ_RUN_OFFER_UPDATE": "1"}, step_update),
    "upgrade": ({"MQ_RUN_OFFER_LAUNCHER_UPGRADE": "1"}, step_upgrade),
}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("steps", nargs="*", help="refused, update, upgrade (default: all)")
    args = parser.parse_args(argv[1:])
    failed, passed = [], []
    for name in args.steps or list(STEPS):
        environment, walk = STEPS[name]
        folder = os.path.join(args.work, name)
        started = time.monotonic()
        run = Run(folder, environment)
        try:
            walk(run, Shots(folder))
            print(f"update-walk: {name} passed in {time.monotonic() - started:.0f} s", flush=True)
            passed.append(run)
        except (Failure, NotFound) as error:
            failed.append(name)
            Shots(folder).snap("failed")
            print(f"update-walk: {name} failed: {error}", file=sys.stderr, flush=True)
            for line in run.launcher_log.lines()[-20:]:
                print(f"  launcher.log: {line}", file=sys.stderr)
        finally:
            run.close()
    # A passed step's copies of the programs (its installation, the feed's packed releases) take
    # gigabytes of a sanitizer build; its pictures and logs stay. A failed step keeps everything.
    for run in passed:
        for folder in (run.installation, os.path.join(run.state, "standins", "update-feed"),
                       os.path.join(run.state, "standins", "launcher-upgrade")):
            shutil.rmtree(folder, ignore_errors=True)
    if failed:
        print(f"update-walk: failed: {' '.join(failed)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
