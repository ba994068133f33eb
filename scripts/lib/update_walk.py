#!/usr/bin/python3
"""The update chain walked as a user meets it, on the desktop session in DISPLAY (scripts/update-walk).

  python3 scripts/lib/update_walk.py --work FOLDER [refused|update|upgrade|rollback|killed ...]

Each step starts scripts/run in a process group of its own with its state under FOLDER/<step>,
the release feed's stand-in offering the next version as the step wants it; the update button is
found on the accessibility bus and clicked through the X server's input extension; what happened
is read from the launcher's log, the installation's files, /proc and the screen (a picture of
each step in FOLDER/<step>/NN-*.png). Every wait has a deadline and says what it waited for when
it fails. Exits 0 when every step passed.
"""

import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import saved_process  # noqa: E402
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from accessible import NotFound, click_named, find  # noqa: E402
from journey import Failure, Log, Shots, main_window, wait_until  # noqa: E402

FIRST, NEXT = "1.0.15", "1.0.16"
BUTTON = ("push button", "Restart to update")
# A fresh account's first page after sign-in (onboarding's shortcut step): an enabled button of
# it, showing on the screen, tells a window that works from one that shows nothing.
PAGE_BUTTON = ("push button", "Use a different shortcut")


def page_usable(what, seconds=120):
    try:
        return find(*PAGE_BUTTON, seconds=seconds)
    except NotFound:
        raise Failure(f"{what}: the main window shows no page to use (no enabled '{PAGE_BUTTON[1]}' button "
                      f"within {seconds} s)")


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
        # Every step offers the same build: the feed deflates its programs once for all of them.
        self.env.setdefault("MQ_RUN_DEFLATED_FILES", os.path.join(os.path.dirname(folder), "deflated-files"))
        self.state = os.path.join(self.env["XDG_STATE_HOME"], "murmurquill")
        self.installation = os.path.join(self.state, "installation")
        self.launcher_log = Log(os.path.join(self.env["XDG_CONFIG_HOME"], "MurmurQuill", "Logs", "launcher.log"))
        self.app_log = Log(os.path.join(self.state, "native-diagnostics.log"))
        self.output = open(os.path.join(folder, "run.log"), "w")
        self.process = subprocess.Popen([os.path.join(REPO, "scripts", "run")], cwd=REPO, env=self.env,
                                        stdout=self.output, stderr=subprocess.STDOUT, start_new_session=True)
        KEEP_STATUS.add(self.process.pid)
        # The run leads its own process group; once it is reaped, its number may lead another's.
        self.process_start = saved_process.start_of(self.process.pid, zombie_too=True)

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

    def processes_from(self, folder, exact=None):
        """Process ids whose program lies in `folder` (or is the program `exact`)."""
        out = []
        for pid in os.listdir("/proc"):
            try:
                exe = os.readlink(f"/proc/{pid}/exe") if pid.isdigit() else ""
            except OSError:
                continue
            if (exe == exact) if exact else exe.startswith(folder + os.sep):
                out.append(int(pid))
        return out

    def interrupt(self, seconds):
        """Ctrl+C: SIGINT to the run's process group; whether the run ended within `seconds`."""
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGINT)  # its unreaped leader holds the number
            except ProcessLookupError:
                pass
        else:
            saved_process.signal_saved_group(signal.SIGINT, self.process.pid, self.process_start)
        try:
            self.process.wait(timeout=seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def launchers(self):
        """The process ids of the installation's launcher (its program at the installation's root)."""
        return self.processes_from(self.installation, exact=os.path.join(self.installation, "MurmurQuill.exe"))

    def activation(self):
        try:
            with open(os.path.join(self.installation, "state", "activation.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def kill_launcher(self):
        """SIGKILL to the launcher alone, as a crash or the task manager ends it: scripts/run (the
        shell that waits for it) is killed first, so its clean-up does not end the stand-ins, which
        stay in the run's process group for close(). Returns the launcher's command line and
        environment, for starting it again as the user would."""
        found = [p for p in self.launchers() if _parent(p) == self.process.pid]
        if len(found) != 1:
            raise Failure(f"the run's launcher is not one process: {found}")
        launcher = found[0]
        # Held from while it is known to be the run's launcher: the kill reaches it and nothing that
        # takes its number after it ended.
        handle = os.pidfd_open(launcher)
        if _parent(launcher) != self.process.pid:
            os.close(handle)
            raise Failure(f"the run's launcher {launcher} ended before it was killed")
        with open(f"/proc/{launcher}/cmdline", "rb") as f:
            command = [a.decode() for a in f.read().split(b"\0") if a]
        with open(f"/proc/{launcher}/environ", "rb") as f:
            environment = dict(e.decode(errors="replace").split("=", 1) for e in f.read().split(b"\0") if b"=" in e)
        os.kill(self.process.pid, signal.SIGKILL)  # not reaped before the wait: still the run
        self.process.wait()
        try:
            signal.pidfd_send_signal(handle, signal.SIGKILL)
        finally:
            os.close(handle)
        # The launcher, orphaned, is this walk's child now (a subreaper), reaped by _reaper.
        wait_until(lambda: not os.path.exists(f"/proc/{launcher}"), f"the killed launcher {launcher} to end", 10)
        return command, environment

    def start_launcher_again(self, command, environment):
        """The launcher started again from the installation, as the user starts it, in the same
        environment (the run's stand-ins are still up)."""
        self.again = open(os.path.join(self.folder, "launcher-again.log"), "w")
        again = subprocess.Popen(command, cwd=REPO, env=environment, stdout=self.again, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        KEEP_STATUS.add(again.pid)
        return again

    def group(self):
        """The processes left in the run's process group (its stand-ins, once scripts/run is gone)."""
        out = []
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[0] != "Z" and int(fields[2]) == self.process.pid:
                out.append(int(pid))
        return out

    def close(self):
        if self.process.poll() is None and not self.interrupt(30):
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        # A step that killed scripts/run left its stand-ins in the run's group: they end here.
        # The run is reaped: its group is signalled only while its number is not another's.
        if self.group() and saved_process.signal_saved_group(signal.SIGTERM, self.process.pid, self.process_start):
            try:
                wait_until(lambda: not self.group(), "the run's stand-ins to end after SIGTERM", 15)
            except Failure:
                saved_process.signal_saved_group(signal.SIGKILL, self.process.pid, self.process_start)
        # What the step's run started in sessions of their own (the next launcher, its application).
        for pid in self.processes_from(self.installation):
            saved_process.signal_within(signal.SIGKILL, pid, self.installation)
        self.output.close()
        if getattr(self, "again", None):
            self.again.close()
        _reap_orphans()


def _described(pid):
    """A process as ps would show it: its number, state, what it waits in, and its command line."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open(f"/proc/{pid}/wchan") as f:
            wchan = f.read().strip()
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            command = b" ".join(f.read().split(b"\0")).decode(errors="replace").strip()
    except OSError:
        return f"{pid} (gone)"
    return f"{pid} {state} {wchan} {command[:160]}"


def _parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


KEEP_STATUS = set()  # the walk's own children of other sessions, whose exit statuses it reads itself


def _reap_orphans():
    """Orphans of the walk's runs that ended (this walk is their subreaper), as a session's init
    reaps them: a zombie would still count as a member of the run it was part of. Children in the
    walk's own session (its xwininfo, xwd ...) and KEEP_STATUS are left to those who wait for them."""
    # The walk's session id reads 0 when its leader lies outside this process-id namespace (a CI
    # runner's), so the orphans are told by their own session, each run starting one of its own.
    own = os.getsid(0)
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) in KEEP_STATUS:
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] == "Z" and int(fields[1]) == os.getpid() and int(fields[3]) not in (own, 0):
            try:
                os.waitpid(int(pid), os.WNOHANG)
            except ChildProcessError:
                pass


def _reaper(stop):
    while not stop.wait(0.1):
        _reap_orphans()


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


def click_update(run, shots, launcher_upgrade=False):
    """Clicks the update button until the launcher takes the installation; the applications
    running before it. With `launcher_upgrade` the offer needs a newer launcher: a turn-down then
    brings the "Update couldn't start" dialog, which the user answers with its retry."""
    wait_until(main_window, "the main window on the screen", 240)
    where = find(*BUTTON, seconds=300)
    print(f"update-walk: the update button shows at {where}", flush=True)
    shots.take("update-offered")
    before = run.applications()
    run.launcher_log.mark()
    # The launcher turns an installation down while an update check of its own runs ("retry
    # installation"): the application drops the link and links again. An ordinary update is then
    # offered again and the user clicks again; one that needs a newer launcher shows the "Update
    # couldn't start" dialog instead, whose smoke covers the window (a click on the update button
    # behind it only dismisses the dialog, as a click outside any of the application's dialogs
    # does), and the user answers it. The walk goes on from the link made again so that its
    # readiness is not taken for the new version's.
    control = BUTTON
    for attempt in range(1, 4):
        run.app_log.mark()
        # From the click on: the link made again after a turn-down comes after it, and the one the
        # application made before it (which the offer came over) must not be taken for that.
        run.launcher_log.mark()
        click_named(*control, seconds=30)

        def outcome():
            if any(ACTIVATION_TAKEN.search(line) for line in run.launcher_log.lines()[run.launcher_log.offset:]):
                return "taken"
            if any(ACTIVATION_TURNED_DOWN in line for line in run.app_log.lines()[run.app_log.offset:]):
                return "turned down"
            return None
        if wait_until(outcome, "the launcher to take or turn down the installation", 60) == "taken":
            return before
        run.launcher_log.wait(r"Application ready: ", "the application's link made again", 60)
        if launcher_upgrade:
            print(f"update-walk: the launcher turned the installation down (click {attempt}); answering the "
                  f"dialog the application shows for it with {RETRY[1]!r}", flush=True)
            # The dialog opens with the launcher's first state over the link made again.
            run.app_log.wait(START_FAILED_SHOWN, "the application's dialog after the turn-down", 60)
            find(*RETRY, seconds=60)
            shots.take(f"update-start-failed-{attempt}")
            control = RETRY
        else:
            print(f"update-walk: the launcher turned the installation down (click {attempt}); clicking again "
                  f"once the application links again and offers it", flush=True)
            find(*BUTTON, seconds=60)
    raise Failure("the launcher turned the installation down three times")


ACTIVATION_TAKEN = re.compile(r"Update progress window (shown|could not be created)|Update activation accepted|"
                              r"Launcher upgrade started")
ACTIVATION_TURNED_DOWN = "stage=launcher_link result=rejected reason=Launcher request rejected"
# The "Update couldn't start" dialog shown, and its retry (the text of "Recovery_Retry").
START_FAILED_SHOWN = r"stage=update_prompt kind=start_failed shown=1"
RETRY = ("push button", "Try again")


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
    before = click_update(run, shots, launcher_upgrade=True)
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
        raise Failure("Ctrl+C did not end scripts/run within 60 s after the launcher's upgrade; still running: "
                      + "; ".join(_described(pid) for pid in [run.process.pid] + run.group()))
    wait_until(lambda: not os.path.exists(f"/proc/{launcher}") and not run.processes_from(run.installation),
               "the next launcher and its application to end after Ctrl+C", 30)
    print(f"update-walk: Ctrl+C ended the run, the next launcher and the application in "
          f"{time.monotonic() - started:.1f} s", flush=True)


BROKEN = "1.0.17"


def step_rollback(run, shots):
    # The feed's newest release ends at every start before it reports ready: the launcher tries it
    # twice, restores the installed version, and never offers the broken one again.
    before = click_update(run, shots)
    run.launcher_log.wait(rf"Activated update {re.escape(BROKEN)}", "the activation of the broken version", 60)
    line = run.launcher_log.wait(r"Updated application failed twice; restored last known good native version ",
                                 "the launcher's rollback of the broken version", 240)
    print(f"update-walk: the launcher says: {line}", flush=True)
    if not line.endswith(FIRST):
        raise Failure(f"the rollback restored another version than {FIRST}: {line}")
    broken_runs = os.path.join(run.state, "standins", "update-feed", "broken-runs")
    tried = sorted(os.listdir(broken_runs)) if os.path.isdir(broken_runs) else []
    if len(tried) != 2:
        raise Failure(f"the broken version started {len(tried)} times, not twice (the first try and its retry): {tried}")
    shots.snap("rolling-back")
    state = run.activation()
    if state.get("activeVersion") != FIRST or BROKEN not in state.get("badVersions", []):
        raise Failure(f"after the rollback activation.json says {state}")
    wait_until(main_window, "the first version's main window back on the screen", 240)
    back = wait_until(lambda: {p: f for p, f in run.applications().items() if p not in before},
                      "the first version started again", 120)
    if set(back.values()) != {os.path.join(run.installation, "versions", FIRST, "app")}:
        raise Failure(f"after the rollback the application runs from {set(back.values())}, not versions/{FIRST}/app")
    # The restored version runs on the installation's backend (the run starts none by name, so
    # production), whatever the broken version announced on its link.
    for pid in back:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                arguments = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        chosen = [a for a in arguments if a.startswith("--murmurquill-environment=")]
        if any(a != "--murmurquill-environment=production" for a in chosen):
            raise Failure(f"after the rollback the application {pid} runs with {chosen}, not the installation's backend")
    broken = os.path.join(run.installation, "versions", BROKEN)
    wait_until(lambda: not os.path.exists(broken), f"versions/{BROKEN} removed after its rollback", 120)
    wait_until(lambda: os.path.isfile(os.path.join(run.installation, "versions", FIRST, "healthy.marker")),
               f"versions/{FIRST} confirmed healthy again", 120)
    page_usable("after the rollback")
    shots.take("rolled-back")
    # The restored version's own check offers the good release; the same button installs it.
    run.launcher_log.mark()
    step_update(run, shots)
    if BROKEN not in run.activation().get("badVersions", []):
        raise Failure(f"activation.json forgot that {BROKEN} is broken: {run.activation()}")


def progress_child_running():
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if pid.isdigit() and b"--update-progress" in f.read():
                    return True
        except OSError:
            continue
    return False


def kill_at(moment):
    """The update clicked, and the launcher killed at `moment` of the activation:
       ending:   the application was asked to end for the update, the new version not started;
       starting: the new version's process started, not yet ready;
       ready:    the new version reported ready, its health not yet confirmed (its marker).
    The launcher started again then runs the right version (the one activation.json names), adopts
    or recognises what is running, keeps one application, and the installation stays usable."""

    def walk(run, shots):
        before = click_update(run, shots)
        candidate_folder = os.path.join(run.installation, "versions", NEXT, "app")
        marker = os.path.join(run.installation, "versions", NEXT, "healthy.marker")
        candidates = lambda: [p for p, f in run.applications().items() if f == candidate_folder]
        if moment == "ending":
            wait_until(progress_child_running, "the update progress window's process", 30)
            if candidates():
                raise Failure("the new version started before the walk could kill the launcher in between")
        elif moment == "starting":
            wait_until(candidates, "the new version's process", 120)
            if any("Application ready" in line for line in run.launcher_log.lines()[run.launcher_log.offset:]):
                raise Failure("the new version was ready before the walk could kill the launcher in between")
        else:
            run.launcher_log.wait(r"Application ready: ", "the new version's readiness", 240)
            if os.path.exists(marker):
                raise Failure("the new version's health was confirmed before the walk could kill the launcher")
        command, environment = run.kill_launcher()
        state = run.activation()
        print(f"update-walk: killed the launcher {moment}: activation.json says {state}; "
              f"applications {run.applications()}", flush=True)
        shots.snap(f"killed-{moment}")
        run.launcher_log.mark()
        # A user's pause before starting the launcher again, not a wait: what the killed launcher
        # left running goes on (or ends) by itself meanwhile, and each of its ways is walked.
        time.sleep(3)
        # The application may have started a launcher of its own to adopt it meanwhile; the one the
        # user starts then hands its start to that one (the running application comes to the
        # front) and ends.
        adopted_first = next((line for line in run.launcher_log.lines()[run.launcher_log.offset:]
                              if "Adopted the running application" in line), None)
        run.launcher_log.mark()
        again = run.start_launcher_again(command, environment)
        if adopted_first:
            print(f"update-walk: the application's own launcher adopted it first: {adopted_first}", flush=True)
            wait_until(lambda: again.poll() is not None, "the launcher started again to hand its start on and end",
                       60)
            if again.returncode != 0:
                raise Failure(f"the launcher started again, with one already adopting, ended with {again.returncode}")
        else:
            line = run.launcher_log.wait(r"Adopted the |Application ready: ", "the launcher started again to adopt "
                                         "or start the application", 240)
            print(f"update-walk: the launcher started again says: {line}", flush=True)
            # The application's own launcher may adopt it in the moment this one starts: the line
            # is then that launcher's, which takes the application it was started for ("Adopted
            # the running application"; the one started again takes the application an ended
            # launcher left running), and this one hands its start on to it and ends.
            if line.startswith("Adopted the running application"):
                adopted_first = line
                print(f"update-walk: the application's own launcher adopted it as this one started: {line}",
                      flush=True)
                wait_until(lambda: again.poll() is not None,
                           "the launcher started again to hand its start on and end", 60)
                if again.returncode != 0:
                    raise Failure(f"the launcher started again, with one already adopting, ended with "
                                  f"{again.returncode}")
        wait_until(main_window, "the main window after the launcher started again", 240)

        def settled():
            active = run.activation().get("activeVersion")
            running = run.applications()
            folder = os.path.join(run.installation, "versions", str(active), "app")
            return active if running and set(running.values()) == {folder} and len(running) == 1 else None
        active = wait_until(settled, "one application, of the version activation.json names", 60)
        state = run.activation()
        if moment != "ending" and (active != NEXT or NEXT in state.get("badVersions", [])):
            raise Failure(f"after the launcher was killed {moment} activation.json says {state}")
        # One launcher supervises it: the one started again, or the one the application started
        # to adopt it, to which the one started again then handed it over before it ended.
        wait_until(lambda: len(run.launchers()) == 1, "one launcher of the installation", 60)
        handed = any("Handing the application over" in line
                     for line in run.launcher_log.lines()[run.launcher_log.offset:])
        if again.poll() is not None and (again.returncode != 0 or not (handed or adopted_first)):
            raise Failure(f"the launcher started again ended with {again.returncode}")
        if active == NEXT:
            # The new version's trial goes on under the launcher started again, and ends healthy.
            # The marker is written first, then activation.json drops the candidate.
            wait_until(lambda: os.path.exists(marker) and not run.activation().get("candidateVersion"),
                       f"versions/{NEXT} confirmed healthy and no longer the candidate", 150)
        print(f"update-walk: after the kill {moment} version {active} runs: {run.applications()}", flush=True)
        page_usable(f"after the launcher was killed {moment} and started again")
        shots.take(f"usable-after-kill-{moment}")
        if main_window() is None or len(run.applications()) != 1:
            raise Failure(f"the installation is not usable after the kill {moment}: {run.applications()}")
    return walk


STEPS = {
    "refused": ({"MQ_RUN_OFFER_UPDATE": "foreign-signer"}, step_refused),
    "update": ({"MQ_RUN_OFFER_UPDATE": "1"}, step_update),
    "upgrade": ({"MQ_RUN_OFFER_LAUNCHER_UPGRADE": "1"}, step_upgrade),
    "rollback": ({"MQ_RUN_OFFER_UPDATE": "fails-at-start"}, step_rollback),
    "killed-ending": ({"MQ_RUN_OFFER_UPDATE": "1"}, kill_at("ending")),
    "killed-starting": ({"MQ_RUN_OFFER_UPDATE": "1"}, kill_at("starting")),
    "killed-ready": ({"MQ_RUN_OFFER_UPDATE": "1"}, kill_at("ready")),
}


# Steps that run only when named.
NOT_BY_DEFAULT = set()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("steps", nargs="*", help=f"{', '.join(STEPS)} or killed (its three; default: all)")
    args = parser.parse_args(argv[1:])
    names = []
    for step in args.steps or [n for n in STEPS if n not in NOT_BY_DEFAULT]:
        names += [n for n in STEPS if n.startswith("killed-")] if step == "killed" else [step]
    unknown = [n for n in names if n not in STEPS]
    if unknown:
        parser.error(f"unknown step {unknown[0]}")
    # A launcher killed during a step leaves its application and helpers orphaned: they become
    # this walk's children, so their ends are reaped here rather than left as zombies that look
    # alive to the launcher started again.
    # The upgrade step's Ctrl+C is a terminal's: a walk started where SIGINT is ignored (a background
    # job of a script, say) would hand that on to every run, whose shell can then set no trap for it
    # and never ends on it. The walk takes the disposition a terminal's shell gives its commands.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    PR_SET_CHILD_SUBREAPER = 36
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(f"update-walk: cannot reap the runs' orphans: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
        return 1
    stop_reaping = threading.Event()
    threading.Thread(target=_reaper, args=(stop_reaping,), daemon=True).start()
    failed, passed = [], []
    for name in names:
        environment, walk = STEPS[name]
        folder = os.path.join(args.work, name)
        started = time.monotonic()
        run = Run(folder, environment)
        shots = Shots(folder)
        try:
            walk(run, shots)
            print(f"update-walk: {name} passed in {time.monotonic() - started:.0f} s", flush=True)
            passed.append(run)
        except (Failure, NotFound) as error:
            failed.append(name)
            shots.snap("failed")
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
    if not failed:
        shutil.rmtree(os.path.join(args.work, "deflated-files"), ignore_errors=True)
    if failed:
        print(f"update-walk: failed: {' '.join(failed)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
