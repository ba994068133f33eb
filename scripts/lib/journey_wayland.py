#!/usr/bin/python3
"""The main road walked on the Wayland session (journey.py --wayland): our XWayland windows and a
native GTK window driven by a keyboard and a mouse of the compositor's seat (mq_seat_input), the
recording shortcut held through the compositor's binding the application prints, pictures by grim.
The helpers it shares with the X walk are journey.py's."""

import os
import subprocess
import time

import waits
from accessible import click_named, find
from journey import (HERE, Failure, KeyTaps, OtherProgram, history_rows, main_window, onboarding_shortcut_step, sign_in,
                     wait_focused, wait_readable, wait_until)


class CompositorInput(KeyTaps):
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

    def type(self, text):
        for ch in text:
            self._send(f"type {ch}", f"{ch!r} typed")
            # The seat's helper answers once it sent the key; the application tells no one that it
            # has taken one.
            waits.at_hands_pace()

    def move(self, x, y):
        self._send(f"move {int(x)} {int(y)}", f"the pointer moved to {int(x)},{int(y)}")

    def click(self, x, y):
        # The pointer rests over the control a moment before the press, as a hand's does.
        self.move(x, y)
        waits.at_hands_pace(waits.REST)
        self.press_here()

    def click_at_once(self, x, y):
        self.move(x, y)
        self.press_here()

    def press_here(self):
        self._send("press", "the button pressed")
        waits.at_hands_pace()
        self._send("release", "the button released")
        waits.at_hands_pace()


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
        picture, _ = waits.steady(self.screen, 1.5, 20)
        return self._write(step, picture)


def compositor_window(app_id=None, title=None):
    """The compositor's rect (x, y, width, height) of the shown window whose application id is
    `app_id` (or whose title is `title`), in the layout's coordinates, or None."""
    import json
    done = subprocess.run(["swaymsg", "-r", "-t", "get_tree"], capture_output=True, text=True, timeout=10)
    if done.returncode != 0:
        return None
    stack = [json.loads(done.stdout)]
    while stack:
        node = stack.pop()
        if node.get("visible") and node.get("type") in ("con", "floating_con") and \
                (node.get("app_id") == app_id if app_id else node.get("name") == title):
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


def compositor_focused():
    """The application id (or X class) and the title of the window that has the compositor's
    keyboard focus, or (None, None)."""
    import json
    done = subprocess.run(["swaymsg", "-r", "-t", "get_tree"], capture_output=True, text=True, timeout=10)
    if done.returncode != 0:
        return None, None
    stack = [json.loads(done.stdout)]
    while stack:
        node = stack.pop()
        if node.get("focused") and (node.get("window") or node.get("app_id")):
            return node.get("app_id") or (node.get("window_properties") or {}).get("class"), node.get("name")
        stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return None, None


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
    # They name the installation's launcher, whose path an update keeps, never a version's folder,
    # which the next update removes.
    launcher = os.path.join(os.path.dirname(exe), "..", "..", "..", "MurmurQuill.exe")
    if "/versions/" in printed.stdout or f"'{os.path.realpath(launcher)}' --hotkey-event=" not in printed.stdout:
        raise Failure(f"the application's bindings do not name the installation's launcher "
                      f"({os.path.realpath(launcher)}): {printed.stdout!r}")
    with open(os.path.join(desktop, "sway.d", "murmurquill"), "w") as out:
        out.write(printed.stdout)
    reloaded = subprocess.run(["swaymsg", "reload"], capture_output=True, text=True, timeout=30)
    if reloaded.returncode != 0:
        raise Failure(f"the compositor did not take the application's bindings: {reloaded.stdout}{reloaded.stderr}")
    print("journey: the compositor binds the recording shortcut as the application printed it:\n  " +
          printed.stdout.strip().replace("\n", "\n  "), flush=True)


class BindingShortcut:
    """The recording shortcut as the compositor's binding sees it: the key held on the seat's
    keyboard, whose press and release the binding hands to the running application."""

    route = "compositor_binding"

    def __init__(self, inp):
        self.inp = inp

    def key(self, name, down):
        self.inp.key(name, down)


class PortalShortcut:
    """The shortcuts as the desktop's shortcuts service sees them (its stand-in program on the
    session bus): a key the user holds is the service's Activated and Deactivated for the
    shortcut it is bound to, pressed through the stand-in's control, which answers once the signal
    went out. No key reaches the seat's keyboard: on such a desktop the service has the key, and
    no window sees it."""

    route = "portal"
    ids = {"Alt_R": "recording", "Escape": "cancel"}

    def __init__(self, events):
        from journey import Log
        self.events = Log(events)
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def send(self, member, shortcut):
        from gi.repository import GLib
        try:
            self.bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                               "org.murmurquill.ShortcutsPortalStandin.Control", member,
                               GLib.Variant("(s)", (shortcut,)), GLib.VariantType("(o)"), 0, 10000, None)
        except GLib.Error as error:
            tail = "\n  ".join(self.events.lines()[-10:])
            raise Failure(f"the shortcuts service did not {member.lower()} {shortcut!r}: {error.message}; "
                          f"its log ends\n  {tail}") from None

    def key(self, name, down):
        self.send("Press" if down else "Release", self.ids[name])

    def wait_bound(self, shortcut, what, seconds):
        """The service's line for a bind of `shortcut` (after the last mark)."""
        return self.events.wait(rf"BindShortcuts .* response=0 .*\b{shortcut}=", what, seconds)


def wayland_dictate(shortcut, log, speech, what, practice):
    """Holds the recording shortcut (the compositor's binding or the shortcuts service presses it
    in the application), speaks `speech` into the microphone's feed while it records and lets go."""
    log.mark()
    shortcut.key("Alt_R", True)
    try:
        log.wait(rf"stage=controller_state state=3 .*practice={practice}", f"{what}: recording", 30)
        subprocess.run(["paplay", "--device=mic_feed", speech], check=True, timeout=60)
    finally:
        shortcut.key("Alt_R", False)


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
    # 1. The first start shows the sign-in page; our windows are XWayland's. The application chose
    # the recording shortcut's route from what the session offers: the shortcuts service where it
    # answers (started before the application), else the compositor's binding.
    shortcut = PortalShortcut(args.portal) if args.portal else BindingShortcut(inp)
    log.wait(r"stage=authentication_state state=1", "the sign-in page's idle state", 240)
    window = wait_until(main_window, "the main window on the screen (an XWayland window)", 120)
    session = log.wait(r"stage=desktop_session", "the application's choice of the session's routes", 5)
    print(f"journey: our main window is the XWayland window {window[0]} at {window[1]},{window[2]} "
          f"{window[3]}x{window[4]}; {session.split('] ', 1)[-1]}", flush=True)
    if f" hotkey={shortcut.route} " not in session + " ":
        raise Failure(f"the application chose another route for the recording shortcut than {shortcut.route}: "
                      f"{session.split('] ', 1)[-1]}")
    pid = int(log.wait(r"stage=native_log_started pid=(\d+)", "the application's start", 5).split("pid=")[1].split()[0])
    shots.take("sign-in")
    if not args.portal:
        bind_recording_shortcut(args.wayland, pid)

    # 2. The e-mail address and the password typed on the virtual keyboard into the boxes the
    # accessibility bus names, clicked through the seat's cursor; Enter goes on.
    log.mark()
    click_named("entry", "E-mail address")
    sign_in(inp, log, shots, args)
    if args.portal:
        # The account's shortcut is bound once it is signed in.
        bound = shortcut.wait_bound("recording", "the shortcuts service binding the recording shortcut", 60)
        told = log.wait(r"stage=desktop_shortcut route=portal", "the application's word on the service's bind", 30)
        if "bound=1" not in told:
            raise Failure(f"the shortcuts service did not bind the recording shortcut: {told.split('] ', 1)[-1]}")
        print(f"journey: the shortcuts service says {bound.split('shortcuts portal: ', 1)[-1]}; the application "
              f"says {told.split('] ', 1)[-1]}", flush=True)

    # 3. Onboarding's shortcut step: held as the route has it, the press and the release reach the
    # running application.
    onboarding_shortcut_step(shortcut, log, shots, r"stage=practice_hotkey .* step=0 ")
    if not args.portal:
        # Settings > General asked for the binding, naming the launcher's command that prints it;
        # once its events arrive it says the binding runs the shortcut.
        lines = log.lines()
        asked = [line for line in lines if "stage=desktop_shortcut_notice kind=add_compositor_binding" in line]
        if not asked or "/versions/" in asked[0] or "MurmurQuill.exe' --print-compositor-bindings" not in asked[0]:
            raise Failure(f"the shortcut's notice does not name the launcher's command: {asked[:1]}")
        if not any("stage=desktop_shortcut_notice kind=compositor_bound" in line for line in lines):
            raise Failure("the binding's events arrived, yet the shortcut's notice still asks for the binding")

    # 4. The practice dictation.
    wayland_dictate(shortcut, log, args.speech, "the practice dictation", 1)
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
    wayland_dictate(shortcut, log, args.edit_speech, "the editing practice", 1)
    log.wait(r"stage=controller_state state=1 effect=4 practice=1", "the spoken edit applied", 60)
    shots.take("edited-by-voice")

    # 6. Completion, and "Start dictating" to the main window.
    click_named("push button", "Continue")
    find("push button", "Start dictating", seconds=60)
    shots.take("completion")
    click_named("push button", "Start dictating")
    find("push button", "Home", seconds=60)
    shots.take("home")

    # 7. A dictation into a native Wayland GTK entry, then one into a native Wayland Qt entry: the
    # user's own copy on the clipboard first, each editor closed as the user goes on.
    users_copy = "the user's own copy, from before the dictation"
    gtk = native_editor(opened, "desktop-fields.py", "Notes", dict(os.environ, GDK_BACKEND="wayland"), "ready wayland")
    dictate_into_native_entry(args, log, shots, inp, shortcut, gtk, "GTK", "desktop-fields", users_copy)
    gtk.close()
    qt = native_editor(opened, "desktop-fields-qt.py", "Notes (Qt)", dict(os.environ, QT_QPA_PLATFORM="wayland"),
                       "ready ")
    dictate_into_native_entry(args, log, shots, inp, shortcut, qt, "Qt", None, users_copy)

    # 8. Escape while recording cancels (the shortcuts service holds it in a session of its own for
    # as long as the recording lasts): nothing reaches the entry. With the compositor's bindings it
    # cancels only while an X window has the focus, which a native editor in front never is.
    if args.portal:
        escape_cancels(log, shots, shortcut, args.speech, qt)
    qt.close()

    # 9. foot, a native terminal, in front with a job in it that an interrupt would end: its field
    # is nowhere on the accessibility bus, so the transcript is not typed blind; the user is told
    # and the job gets no Ctrl+C.
    into_native_terminal(args, log, shots, inp, shortcut, opened, users_copy)

    # 10. Our main window given far less than its minimum height, as a tiling layout may: the
    # account button (the only way to Settings) is whole inside the window and opens its menu.
    short_window_account_menu(opened, inp, shots, window[0])
    print("journey: every step passed", flush=True)
    return 0


def short_window_account_menu(opened, inp, shots, window_id):
    """Our main window tiled short, as a tiling layout makes it: the workspace split in two rows,
    a native editor in the lower one. The sidebar's account button lies whole at the foot of our
    window (both as the application places them on the accessibility bus) and a click on it opens
    the account menu; with the editor gone, the button is back at the foot of the tiled window."""
    done = subprocess.run(["swaymsg", f"[id={int(window_id, 16)}] focus, splitv"], capture_output=True, text=True,
                          timeout=30)
    if done.returncode != 0:
        raise Failure(f"the compositor did not split our window's place: {done.stdout}{done.stderr}")

    def account_in_window(short):
        frame = find("frame", "Murmur Quill", seconds=10)
        button = find("push button", "My account", seconds=10)
        fx, fy, fw, fh = frame
        x, y, w, h = button
        if (fh < 400) != short or not (fx <= x and x + w <= fx + fw and fy <= y and y + h <= fy + fh):
            return None
        # At the foot of the window: the account area's line and margin below it, nothing more.
        return (frame, button) if fy + fh - (y + h) <= 24 else None

    def wait_account(short, what, step):
        try:
            return wait_until(lambda: account_in_window(short), what, 15)
        except Failure:
            shots.snap(step)
            raise Failure(f"{what}: the window is at {find('frame', 'Murmur Quill', seconds=5)}, the account "
                          f"button at {find('push button', 'My account', seconds=5)}") from None

    below = native_editor(opened, "desktop-fields.py", "Below", dict(os.environ, GDK_BACKEND="wayland"),
                          "ready wayland")
    try:
        frame, button = wait_account(True, "the account button at the foot of our window tiled short",
                                     "short-window")
        # The pointer rests on the button first, so that what the click changes on the screen is
        # the menu it opens (its items are drawn, not on the bus).
        x, y, w, h = button
        inp.move(x + w // 2, y + h // 2)
        hovered = open(shots.take("short-window"), "rb").read()
        click_named("push button", "My account")
        shots.take("short-window-account-menu", changed_from=hovered)
        print(f"journey: in our window tiled at {frame} the account button lies at {button} and opens the account "
              f"menu", flush=True)
        inp.key("Escape", True)
        inp.key("Escape", False)
    finally:
        below.close()
    wait_account(False, "the account button at the foot of the tiled window again", "tiled-again")
    shots.take("tiled-again")


def native_editor(opened, script, title, env, ready):
    """Another application's editor window (scripts/lib's fields programs), native on Wayland as
    `env` has it, once it says it is up."""
    other = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, script), "--title", title],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    program = OtherProgramProcess(other, title)
    opened.append(program)
    line = other.stdout.readline() if wait_readable(other.stdout, 60) else ""
    if not line.startswith(ready):
        raise Failure(f"the native Wayland window {title!r} did not come up as one: {line!r}")
    return program


def users_copy_on_clipboard(users_copy):
    subprocess.run(["wl-copy", "--", users_copy], check=True, timeout=10)


def clipboard_text():
    done = subprocess.run(["wl-paste", "--no-newline"], capture_output=True, text=True, timeout=10)
    return done.stdout if done.returncode == 0 else f"(wl-paste: {done.stderr.strip()})"


def users_copy_back(users_copy):
    wait_until(lambda: clipboard_text() == users_copy, f"the user's copy {users_copy!r} back on the clipboard (wl-paste)",
               15, seen=lambda: repr(clipboard_text()))
    print("journey: wl-paste gives the user's copy back", flush=True)


def entry_text(pid):
    """The text of the entry named "Entry field" of the process `pid` on the accessibility bus, or
    None while it has none there (two editors' entries share the name)."""
    import accessible
    try:
        for app in accessible._applications(pid):
            for element in accessible._matches(app, accessible._role("text")):
                if element.get_name() == "Entry field":
                    text = element.get_text_iface()
                    return text.get_text(0, text.get_character_count()) if text else None
    except Exception:  # an application that went away while it was asked
        return None
    return None


def foreground_known(log, program, toolkit):
    """The application knew the foreground window and its process: its target line for the
    dictation names the editor's process."""
    line = log.wait(rf"target_pid={program.process.pid}\b",
                    f"the dictation's target named as the {toolkit} editor's process {program.process.pid}", 30)
    print(f"journey: the foreground window's process is known: {line.split('] ', 1)[-1]}", flush=True)


def dictate_into_native_entry(args, log, shots, inp, shortcut, program, toolkit, app_id, users_copy):
    """The user's copy on the clipboard, a click into the native editor's entry, a push-to-talk
    dictation; the entry's text read back over the accessibility bus, the history row
    "delivered", the foreground window's process named, and the user's copy back."""
    users_copy_on_clipboard(users_copy)
    title = program.title
    place = wait_until(lambda: compositor_window(app_id, None if app_id else title),
                       f"the {toolkit} window placed by the compositor", 20)
    entry = find("text", "Entry field", pid=program.process.pid, seconds=30)
    # A native window's elements are placed on the bus within its own surface: the compositor's rect
    # puts that on the screen.
    inp.click(place[0] + entry[0] + entry[2] // 2, place[1] + entry[1] + entry[3] // 2)
    try:
        wait_until(lambda: compositor_focused()[1] == title, f"the compositor's keyboard focus on the {toolkit} window", 5)
    except Failure:
        shots.snap("focus-elsewhere")
        raise Failure(f"a click into the native {toolkit} entry left the compositor's keyboard focus on "
                      f"{compositor_focused()!r}: {compositor_windows()}") from None
    wait_focused("Entry field", f"the native {toolkit} entry, clicked", pid=program.process.pid)
    shots.take(f"native-{toolkit.lower()}-entry")
    wayland_dictate(shortcut, log, args.speech, f"the dictation into the native {toolkit} entry", 0)
    ended = log.wait(r"stage=dictation_confirmation .*result=verified|stage=dictation_fallback",
                     f"the dictation into the native {toolkit} entry: delivered and verified", 60)
    if "dictation_fallback" in ended:
        raise Failure(f"the application fell back instead of delivering: {ended.split('] ', 1)[-1]}")
    log.wait(r"stage=controller_state state=1 effect=4 practice=0",
             f"the dictation into the native {toolkit} entry: done", 30)
    wait_until(lambda: (entry_text(program.process.pid) or "").strip() == TRANSCRIPT,
               f"the native {toolkit} entry to read {TRANSCRIPT!r} over the accessibility bus", 15,
               seen=lambda: repr(entry_text(program.process.pid)))
    print(f"journey: the native {toolkit} entry reads {entry_text(program.process.pid)!r} on the accessibility bus",
          flush=True)
    shots.take(f"dictated-into-native-{toolkit.lower()}-entry")
    foreground_known(log, program, toolkit)
    import json
    newest = lambda: (history_rows(args.data)[0] or [None])[0]
    def delivered():
        row = newest()
        return row and row[0] > program.started_ms and \
            json.loads(row[1] or "{}").get("delivery_outcome") == "delivered"
    wait_until(delivered, f"the {toolkit} dictation's history row to say \"delivered\"", 30,
               seen=lambda: repr(newest()) if newest() else history_rows(args.data)[1])
    print(f"journey: the history row reads {newest()[1]}", flush=True)
    # The row names the application by its process's program, which only the foreground window's
    # process (its accessibility bus application, on Wayland) gives.
    program_name = os.path.basename(os.readlink(f"/proc/{program.process.pid}/exe"))
    named = json.loads(newest()[1] or "{}").get("tone_app_id")
    if named != program_name:
        raise Failure(f"the {toolkit} dictation's row names the application {named!r}, not {program_name!r}")
    users_copy_back(users_copy)


def escape_cancels(log, shots, shortcut, speech, program):
    """The recording shortcut held, Escape pressed and let go while it records (the shortcuts
    service's "cancel" shortcut, bound for the recording's length), the shortcut let go: the
    dictation is cancelled, the entry keeps what it had, and Escape's session ends with the
    recording."""
    before = entry_text(program.process.pid)
    log.mark()
    shortcut.events.mark()
    shortcut.key("Alt_R", True)
    try:
        log.wait(r"stage=controller_state state=3 .*practice=0", "the dictation to cancel: recording", 30)
        shortcut.wait_bound("cancel", "Escape held through the shortcuts service while recording", 30)
        subprocess.run(["paplay", "--device=mic_feed", speech], check=True, timeout=60)
        shortcut.key("Escape", True)
        shortcut.key("Escape", False)
        log.wait(r"stage=controller_state state=8 ", "Escape cancelling the dictation", 30)
    finally:
        shortcut.key("Alt_R", False)
    closed = shortcut.events.wait(r"Close session=", "Escape's session closed with the recording", 30)
    shots.take("escape-cancelled")
    log.wait(r"stage=controller_state state=1 ", "the application ready again after the cancel", 30)
    after = entry_text(program.process.pid)
    if after != before:
        raise Failure(f"the cancelled dictation changed the entry: {before!r} became {after!r}")
    print(f"journey: Escape cancelled the dictation, the entry still reads {after!r}; the service says "
          f"{closed.split('shortcuts portal: ', 1)[-1]}", flush=True)


def into_native_terminal(args, log, shots, inp, shortcut, opened, users_copy):
    """A dictation with foot in front running a job that records every interrupt: no field of it
    is known, so the user is told and the transcript kept for their own paste; nothing is typed
    into the job, which gets no Ctrl+C, and the clipboard holds the user's copy."""
    users_copy_on_clipboard(users_copy)
    env = dict(os.environ, DESKTOP_TERMINAL_PROGRAM="foot")
    title = "Build job"
    terminal = native_editor(opened, "desktop-terminal.py", title, env, "ready wayland")
    keyboard_at("foot", "the native terminal foot", "foot's start", shots)
    shots.take("native-terminal")
    wayland_dictate(shortcut, log, args.speech, "the dictation with foot in front", 0)
    told = log.wait(r"reason=manual_field_selection_required", "the user told that no field of foot is known", 60)
    print(f"journey: {told.split('] ', 1)[-1]}", flush=True)
    log.wait(r"retained_text=1", "the transcript kept for the user's own paste", 30)
    log.wait(r"stage=controller_state state=7 ", "the widget telling the user to paste it themselves", 30)
    shots.take("told-in-terminal", changed_from=shots.screen())
    told = wait_until(widget_card, "the widget's card with the text on the screen", 15)
    # The card's countdown brings the dictation back to ready; the card itself stays until the user
    # copies or closes it (or dictates again), so a click meant for its Copy cannot land beneath.
    log.wait(r"stage=controller_state state=1 ", "the application ready again after the dictation", 30)
    if any("stage=dictation_confirmation" in line for line in log.lines()[log.offset:]):
        raise Failure("the application claimed a delivery into foot, whose field it cannot know")
    # A round trip through the terminal's reporter: everything its job got so far is printed.
    lines = terminal.command("focus terminal")
    heard = [line for line in lines if line.startswith(("interrupted", "changed terminal"))]
    if heard:
        raise Failure(f"the job in foot got keys or an interrupt: {heard}")
    print("journey: the job in foot got no keys and no Ctrl+C", flush=True)
    users_copy_back(users_copy)
    # The terminal's round trip and the clipboard's took their time: the card is still as it was.
    kept = widget_card()
    shots.take("card-kept-at-ready")
    if kept != told:
        raise Failure(f"the widget's card went with the dictation's fallback: it drew {told}, now {kept}")
    print(f"journey: back at ready the widget still shows the card with the text at {kept}", flush=True)
    terminal.close()


def widget_card():
    """The box (left, top, right, bottom) the widget draws on the screen while it is a card (taller
    than its capsule), or None."""
    from widget_windows import Shapes, widget_windows
    shapes = Shapes()
    boxes = [box for box in (shapes.drawn(window) for window in widget_windows()) if box]
    cards = [box for box in boxes if box[3] - box[1] > 60]
    return max(cards, key=lambda box: (box[2] - box[0]) * (box[3] - box[1])) if cards else None


# What the speech-to-text stand-in answers for every dictation.
TRANSCRIPT = "Hello from the stand-in."


class OtherProgramProcess:
    """A fields window the walk started (its process, its title and when it started), closed as
    OtherProgram closes one."""

    def __init__(self, process, title):
        self.process = process
        self.title = title
        self.started_ms = int(time.time() * 1000)

    def command(self, command):
        """The lines the program printed up to its answer to `command` ("done <word>")."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        lines, word = [], command.split(" ", 1)[0]
        while wait_readable(self.process.stdout, 10):
            line = self.process.stdout.readline()
            if not line:
                break
            if line.strip() == f"done {word}":
                return lines
            lines.append(line.rstrip("\n"))
        raise Failure(f"{self.title!r} did not answer {command!r} within 10 s; it printed {lines}")

    def close(self):
        OtherProgram.close(self)
