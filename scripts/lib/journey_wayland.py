#!/usr/bin/python3
"""The main road walked on the Wayland session (journey.py --wayland): our XWayland windows and a
native GTK window driven by a keyboard and a mouse of the compositor's seat (mq_seat_input), the
recording shortcut held through the compositor's binding the application prints, pictures by grim.
The helpers it shares with the X walk are journey.py's."""

import os
import subprocess
import time

from accessible import click_named, find
from journey import (HERE, Failure, OtherProgram, accessible_text, history_rows, main_window,
                     onboarding_shortcut_step, sign_in, wait_focused, wait_readable, wait_until)


class CompositorInput:
    """A user's input on a Wayland session: keys through a virtual keyboard on the compositor's seat
    and the pointer through a virtual pointer there (mq_seat_input, alive for the whole walk: a
    headless compositor has neither of its own). The keyboard has a plain US keymap, uploaded once,
    as a user's keyboard has one. Both reach XWayland's windows and native ones alike, as a user's
    keyboard and mouse do; XTest would reach only X clients, and only while an X window has the
    compositor's focus."""

    def __init__(self, seat_input):
        import json
        outputs = subprocess.run(["swaymsg", "-r", "-t", "get_outputs"], capture_output=True, text=True, timeout=10)
        rects = [o["rect"] for o in json.loads(outputs.stdout or "[]") if o.get("active")] \
            if outputs.returncode == 0 else []
        if not rects:
            raise Failure(f"the compositor names no output: {outputs.stderr.strip() or outputs.stdout!r}")
        width = max(r["x"] + r["width"] for r in rects)
        height = max(r["y"] + r["height"] for r in rects)
        self.devices = subprocess.Popen([seat_input, str(width), str(height)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self._answer("the seat's virtual keyboard and pointer made", "ready")

    def _answer(self, what, expected="ok"):
        line = self.devices.stdout.readline() if wait_readable(self.devices.stdout, 30) else ""
        if line.strip() != expected:
            raise Failure(f"{what}: the seat's virtual devices answered {line.strip()!r} within 30 s")

    def _send(self, command, what):
        self.devices.stdin.write(command + "\n")
        self.devices.stdin.flush()
        self._answer(what)

    def close(self):
        if self.devices.poll() is None:
            self.devices.stdin.close()
            try:
                self.devices.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.devices.kill()
                self.devices.wait()

    def key(self, name, down):
        self._send(f"key {name} {'down' if down else 'up'}", f"the key {name} {'pressed' if down else 'let go'}")

    def tap(self, name, modifiers=()):
        for m in modifiers:
            self.key(m, True)
        self.key(name, True)
        self.key(name, False)
        for m in reversed(modifiers):
            self.key(m, False)
        # A hand's pace between keys: the toolkit under test sees the keys as a user types them.
        time.sleep(0.05)

    def type(self, text):
        for ch in text:
            self._send(f"type {ch}", f"{ch!r} typed")
            # A hand's pace between keys.
            time.sleep(0.05)

    def move(self, x, y):
        self._send(f"move {int(x)} {int(y)}", f"the pointer moved to {int(x)},{int(y)}")

    def click(self, x, y):
        # The pointer rests over the control a moment before the press, as a hand's does.
        self.move(x, y)
        time.sleep(0.3)
        self.press_here()

    def click_at_once(self, x, y):
        self.move(x, y)
        self.press_here()

    def press_here(self):
        self._send("press", "the button pressed")
        # A hand's press lasts a moment.
        time.sleep(0.05)
        self._send("release", "the button released")
        # A hand's pace after a click.
        time.sleep(0.05)


class CompositorShots:
    """Pictures of the whole Wayland screen, XWayland's windows and native ones, as the compositor
    composes it (grim, over its screen-copy protocol)."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        os.makedirs(folder, exist_ok=True)

    @staticmethod
    def screen():
        done = subprocess.run(["grim", "-t", "png", "-l", "0", "-"], capture_output=True, timeout=30)
        if done.returncode != 0:
            raise Failure(f"grim took no picture of the screen: {done.stderr.decode(errors='replace').strip()}")
        return done.stdout

    def _write(self, step, picture):
        self.count += 1
        path = os.path.join(self.folder, f"{self.count:02d}-{step}.png")
        with open(path, "wb") as out:
            out.write(picture)
        print(f"journey: {path}", flush=True)
        return path

    def snap(self, step):
        return self._write(step, self.screen())

    def take(self, step, changed_from=None):
        """The screen once it stopped changing (alike for 1.5 s, looked for within twenty seconds),
        with `changed_from` once it also differs from that earlier picture (within fifteen)."""
        if changed_from is not None:
            wait_until(lambda: self.screen() != changed_from, f"the screen to show {step}", 15)
        picture = self.screen()
        since = time.monotonic()
        deadline = since + 20
        while time.monotonic() - since < 1.5 and time.monotonic() < deadline:
            # A still screen is two pictures alike: each is a moment apart by nature.
            time.sleep(0.3)
            latest = self.screen()
            if latest != picture:
                picture, since = latest, time.monotonic()
        return self._write(step, picture)


def compositor_window(app_id):
    """The compositor's rect (x, y, width, height) of the shown window whose application id is
    `app_id`, in the layout's coordinates, or None."""
    import json
    done = subprocess.run(["swaymsg", "-r", "-t", "get_tree"], capture_output=True, text=True, timeout=10)
    if done.returncode != 0:
        return None
    stack = [json.loads(done.stdout)]
    while stack:
        node = stack.pop()
        if node.get("app_id") == app_id and node.get("visible"):
            rect, inner = node["rect"], node.get("window_rect", {})
            return (rect["x"] + inner.get("x", 0), rect["y"] + inner.get("y", 0),
                    inner.get("width", rect["width"]), inner.get("height", rect["height"]))
        stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return None


def compositor_windows():
    """The compositor's windows as one line each (its id, the X window under XWayland, the
    application id or X class, the title, whether it has the focus), for a failure's message."""
    import json
    done = subprocess.run(["swaymsg", "-r", "-t", "get_tree"], capture_output=True, text=True, timeout=10)
    if done.returncode != 0:
        return f"(the compositor's tree: {done.stderr.strip()})"
    lines, stack = [], [json.loads(done.stdout)]
    while stack:
        node = stack.pop()
        if node.get("type") in ("con", "floating_con") and (node.get("app_id") or node.get("window")):
            x11 = f" X {node['window']:#x}" if node.get("window") else ""
            r = node.get("rect", {})
            lines.append(f"#{node['id']}{x11} {node.get('app_id') or (node.get('window_properties') or {}).get('class')!r} "
                         f"{node.get('name')!r} {node.get('type')} at {r.get('x')},{r.get('y')} "
                         f"{r.get('width')}x{r.get('height')}{' FOCUSED' if node.get('focused') else ''}")
        stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return "; ".join(lines) or "none"


def compositor_focus():
    """The X window (under XWayland) of the window that has the compositor's keyboard focus, the
    application id of a native one, or None."""
    import json
    done = subprocess.run(["swaymsg", "-r", "-t", "get_tree"], capture_output=True, text=True, timeout=10)
    if done.returncode != 0:
        return None
    stack = [json.loads(done.stdout)]
    while stack:
        node = stack.pop()
        if node.get("focused") and (node.get("window") or node.get("app_id")):
            return node.get("window") or node.get("app_id")
        stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return None


def bind_recording_shortcut(desktop, pid):
    """The compositor's key bindings the application prints (--print-compositor-bindings, run as
    the running instance was started, so that the binding's start finds it), put in the
    compositor's configuration as a user pastes them there, and the configuration read again."""
    exe = os.readlink(f"/proc/{pid}/exe")
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        started_with = [word.decode() for word in f.read().split(b"\0") if word][1:]
    # The options that name the instance; the rest are the launcher's for this one start.
    kept = []
    for i, word in enumerate(started_with):
        if word in ("--instance-profile", "--environment") and i + 1 < len(started_with):
            kept += [word, started_with[i + 1]]
        elif word.startswith(("--instance-profile=", "--environment=")):
            kept.append(word)
    printed = subprocess.run([exe, *kept, "--print-compositor-bindings"], capture_output=True, text=True, timeout=60)
    if printed.returncode != 0 or "bindsym" not in printed.stdout:
        raise Failure(f"the application printed no compositor bindings ({exe} {' '.join(kept)}): "
                      f"{printed.stderr.strip() or printed.stdout!r}")
    with open(os.path.join(desktop, "sway.d", "murmurquill"), "w") as out:
        out.write(printed.stdout)
    reloaded = subprocess.run(["swaymsg", "reload"], capture_output=True, text=True, timeout=30)
    if reloaded.returncode != 0:
        raise Failure(f"the compositor did not take the application's bindings: {reloaded.stdout}{reloaded.stderr}")
    print("journey: the compositor binds the recording shortcut as the application printed it:\n  " +
          printed.stdout.strip().replace("\n", "\n  "), flush=True)


def wayland_dictate(inp, log, speech, what, practice):
    """Holds the recording shortcut on the seat's keyboard (the compositor's binding presses it in
    the application), speaks `speech` into the microphone's feed while it records and lets go."""
    log.mark()
    inp.key("Alt_R", True)
    try:
        log.wait(rf"stage=controller_state state=3 .*practice={practice}", f"{what}: recording", 30)
        subprocess.run(["paplay", "--device=mic_feed", speech], check=True, timeout=60)
    finally:
        inp.key("Alt_R", False)


def keyboard_at(expected, name, what, shots):
    """After `what`, the compositor's keyboard focus must come to `expected` (an X window or an
    application id). Our floating widget must never hold it and must let a click outside what it
    draws through to the window below; where the focus is elsewhere the walk fails there, with a
    picture of the screen and the compositor's windows."""
    try:
        wait_until(lambda: compositor_focus() == expected, f"the compositor's keyboard focus on {name}", 5)
    except Failure:
        shots.snap("focus-elsewhere")
        raise Failure(f"{what} left the compositor's keyboard focus on {compositor_focus()!r}, not {name}: "
                      f"{compositor_windows()}") from None


def walk_wayland(args, log, shots, inp, opened):
    # 1. The first start shows the sign-in page; our windows are XWayland's.
    log.wait(r"stage=authentication_state state=1", "the sign-in page's idle state", 240)
    window = wait_until(main_window, "the main window on the screen (an XWayland window)", 120)
    session = log.wait(r"stage=desktop_session", "the application's choice of the session's routes", 5)
    print(f"journey: our main window is the XWayland window {window[0]} at {window[1]},{window[2]} "
          f"{window[3]}x{window[4]}; {session.split('] ', 1)[-1]}", flush=True)
    pid = int(log.wait(r"stage=native_log_started pid=(\d+)", "the application's start", 5).split("pid=")[1].split()[0])
    shots.take("sign-in")
    bind_recording_shortcut(args.wayland, pid)

    # 2. The e-mail address and the password typed on the virtual keyboard into the boxes the
    # accessibility bus names, clicked through the seat's cursor; Enter goes on.
    log.mark()
    click_named("entry", "E-mail address")
    sign_in(inp, log, shots, args)

    # 3. Onboarding's shortcut step: held on the virtual keyboard, the compositor's binding hands
    # the press and the release to the running application.
    onboarding_shortcut_step(inp, log, shots, r"stage=practice_hotkey .* step=0 ")

    # 4. The practice dictation.
    wayland_dictate(inp, log, args.speech, "the practice dictation", 1)
    log.wait(r"stage=controller_state state=1 effect=4 practice=1", "the practice dictation delivered", 60)
    shots.take("first-dictation-done")

    # 5. The editing practice: the whole text selected (Ctrl+A in the box), the edit spoken.
    click_named("push button", "Continue")
    shots.take("editing-practice")
    click_named("text", "Now edit text with your voice")
    ours = int(window[0], 16)
    keyboard_at(ours, f"our main window {ours:#x}", "a click into our main window's practice box", shots)
    inp.tap("a", ("Control_L",))
    shots.take("editing-selected")
    wayland_dictate(inp, log, args.edit_speech, "the editing practice", 1)
    log.wait(r"stage=controller_state state=1 effect=4 practice=1", "the spoken edit applied", 60)
    shots.take("edited-by-voice")

    # 6. Completion, and "Start dictating" to the main window.
    click_named("push button", "Continue")
    find("push button", "Start dictating", seconds=60)
    shots.take("completion")
    click_named("push button", "Start dictating")
    find("push button", "Home", seconds=60)
    shots.take("home")

    # 7. A dictation into a native Wayland GTK entry: the user's own copy on the clipboard first.
    users_copy = "the user's own copy, from before the dictation"
    subprocess.run(["wl-copy", "--", users_copy], check=True, timeout=10)
    env = dict(os.environ, GDK_BACKEND="wayland")
    other = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "desktop-fields.py"), "--title", "Notes"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    opened.append(OtherProgramProcess(other))
    line = other.stdout.readline() if wait_readable(other.stdout, 60) else ""
    if line.strip() != "ready wayland":
        raise Failure(f"the native Wayland GTK window did not come up as one: {line!r}")
    place = wait_until(lambda: compositor_window("desktop-fields"), "the GTK window placed by the compositor", 20)
    entry = find("text", "Entry field", pid=other.pid, seconds=30)
    # A native window's elements are placed on the bus within its own surface: the compositor's rect
    # puts that on the screen.
    inp.click(place[0] + entry[0] + entry[2] // 2, place[1] + entry[1] + entry[3] // 2)
    keyboard_at("desktop-fields", "the native GTK window", "a click into the native GTK entry", shots)
    wait_focused("Entry field", "the native GTK entry, clicked", pid=other.pid)
    shots.take("native-entry")
    wayland_dictate(inp, log, args.speech, "the dictation into the native GTK entry", 0)
    ended = log.wait(r"stage=dictation_confirmation .*result=verified|stage=dictation_fallback",
                     "the dictation into the native GTK entry: delivered and verified", 60)
    if "dictation_fallback" in ended:
        raise Failure(f"the application fell back instead of delivering: {ended.split('] ', 1)[-1]}")
    log.wait(r"stage=controller_state state=1 effect=4 practice=0", "the dictation into the native GTK entry: done", 30)
    transcript = "Hello from the stand-in."  # what the speech-to-text stand-in answers
    wait_until(lambda: (accessible_text("Entry field") or "").strip() == transcript,
               f"the native GTK entry to read {transcript!r} over the accessibility bus", 15,
               seen=lambda: repr(accessible_text("Entry field")))
    print(f"journey: the native GTK entry reads {accessible_text('Entry field')!r} on the accessibility bus", flush=True)
    shots.take("dictated-into-native-entry")
    import json
    newest = lambda: (history_rows(args.data)[0] or [None])[0]
    def delivered():
        row = newest()
        return row and json.loads(row[1] or "{}").get("delivery_outcome") == "delivered"
    wait_until(delivered, "the dictation's history row to say \"delivered\"", 30,
               seen=lambda: repr(newest()) if newest() else history_rows(args.data)[1])
    print(f"journey: the history row reads {newest()[1]}", flush=True)
    def pasted():
        done = subprocess.run(["wl-paste", "--no-newline"], capture_output=True, text=True, timeout=10)
        return done.stdout if done.returncode == 0 else f"(wl-paste: {done.stderr.strip()})"
    wait_until(lambda: pasted() == users_copy, f"the user's copy {users_copy!r} back on the clipboard (wl-paste)", 15,
               seen=lambda: repr(pasted()))
    print("journey: wl-paste gives the user's copy back", flush=True)
    print("journey: every step passed", flush=True)
    return 0


class OtherProgramProcess:
    """Closes a fields window the walk started, as OtherProgram does."""

    def __init__(self, process):
        self.process = process

    def close(self):
        OtherProgram.close(self)
