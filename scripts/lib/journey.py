#!/usr/bin/python3
"""A new user's first run, walked as a person walks it, on the desktop session in DISPLAY.

  python3 scripts/lib/journey.py --state STATE --shots FOLDER --email E --password P --speech WAV

The application must be running through its launcher (scripts/run) with its state in STATE. Only
the X server's input extension (XTest: keys and pointer clicks) acts on it; the controls it clicks
are found on the accessibility bus by role and name (accessible.py), as a screen reader finds them;
what happened is read from the application's diagnostic log, from the screen (a picture of each
step, FOLDER/NN-step.png) and, for the other application's field, over the accessibility bus. Every wait has a deadline and
says what it waited for when it fails. Exits 0 when every step passed.
"""

import argparse
import ctypes
import os
import re
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from accessible import NotFound, click_named, find, focused, label_after, labels  # noqa: E402
import waits  # noqa: E402
import xwd_to_png  # noqa: E402
from widget_windows import Shapes, widget_windows  # noqa: E402


class Failure(Exception):
    pass


def wait_until(condition, what, seconds, seen=None):
    """The condition's first true value within `seconds`; past them a failure naming `what` and,
    with `seen`, what it gives then (what was there instead)."""
    return waits.wait_until(condition, what, seconds, seen=seen, failure=Failure)


wait_until_or_none = waits.wait_until_or_none


class KeyTaps:
    """A tap of a key with its modifiers held around it, over the keyboard's own key(name, down)."""

    def tap(self, name, modifiers=()):
        for m in modifiers:
            self.key(m, True)
        self.key(name, True)
        self.key(name, False)
        for m in reversed(modifiers):
            self.key(m, False)
        # The toolkit under test sees the keys as a user types them.
        waits.at_hands_pace()


# --- the X server's input extension --------------------------------------------------------------

class XTest(KeyTaps):
    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeycodeToKeysym.restype = ctypes.c_ulong
        self.x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise Failure("no X display to send input to")

    def keycode(self, name):
        sym = self.x11.XStringToKeysym(name.encode())
        code = self.x11.XKeysymToKeycode(self.display, sym) if sym else 0
        if not code:
            raise Failure(f"the keyboard map has no key {name}")
        return code, sym

    def key(self, name, down):
        code, _ = self.keycode(name)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1 if down else 0, 0)
        self.x11.XSync(self.display, 0)

    def type(self, text):
        names = {"@": "at", ".": "period", "-": "minus", "_": "underscore", " ": "space"}
        for ch in text:
            name = names.get(ch, ch)
            code, sym = self.keycode(name)
            shifted = self.x11.XKeycodeToKeysym(self.display, code, 0) != sym
            self.tap(name, ("Shift_L",) if shifted else ())

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XSync(self.display, 0)

    def click(self, x, y):
        # The pointer rests over the control a moment before the press, as a hand's does.
        self.move(x, y)
        waits.at_hands_pace(waits.REST)
        self.press_here()

    def click_at_once(self, x, y):
        """Moved there and pressed at once, with no rest over the control first."""
        self.move(x, y)
        self.press_here()

    def press_here(self):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XSync(self.display, 0)
        waits.at_hands_pace()


# --- what the application tells ------------------------------------------------------------------

class Log:
    """The application's diagnostic log, read from where the last wait left it."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def lines(self):
        try:
            with open(self.path, "r", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def mark(self):
        self.offset = len(self.lines())

    def wait(self, pattern, what, seconds):
        regex = re.compile(pattern)
        found = wait_until_or_none(lambda: next((line for line in self.lines()[self.offset:] if regex.search(line)),
                                                None), seconds)
        if found:
            return found
        tail = "\n  ".join(self.lines()[-15:])
        raise Failure(f"{what}: no log line matching /{pattern}/ within {seconds} s; the log ends\n  {tail}")


def wait_for_screen(condition, seconds):
    """Whether the screen came to meet `condition` (given its dump) within `seconds`."""
    return bool(wait_until_or_none(lambda: condition(Shots.screen()), seconds))


def still_screen(alike=1.5, within=20, what=None, shots=None):
    """The screen's dump once it stopped changing: alike for `alike` seconds, looked for within
    `within` (a sanitizer build under load draws a burst of typing slowly). Past that the latest
    dump, or with `what` (a screen that must come to rest) a failure naming it; with `shots` too,
    the failure keeps the last two different screens as pictures and names where they differ, so
    that a screen that never settles tells what kept moving."""
    seen = []  # the latest two different dumps
    def read():
        dump = Shots.screen()
        if not seen or dump != seen[-1]:
            seen[:] = (seen + [dump])[-2:]
        return dump
    dump, at_rest = waits.steady(read, alike, within)
    if what and not at_rest:
        moved = f"; {shots.changed(seen[0], seen[1])}" if shots and len(seen) == 2 else ""
        raise Failure(f"{what}: the screen still changed after {within} s{moved}")
    return dump


def active_window():
    """The X window the window manager names active (_NET_ACTIVE_WINDOW), or None."""
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True).stdout
    found = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
    return int(found.group(1), 16) if found else None


def wait_active(window, what, seconds=20):
    """Waits for the window manager to make `window` (an X id) the active window: the click that
    brought a window to the front has been taken."""
    wait_until(lambda: active_window() == window, f"{what} to become the active window", seconds,
               seen=lambda: f"the active window is {active_window():#x}" if active_window() else "none is active")


def wait_focused(name, what, pid=None, seconds=20, role="text"):
    """Waits for the field named `name` on the accessibility bus to hold the keyboard focus."""
    try:
        focused(role, name, pid=pid, seconds=seconds)
    except NotFound as error:
        raise Failure(f"{what}: {error}")


def pair_rows(root, sql, parameters=()):
    """The rows `sql` selects from every account's pair database under `root` (the run's folders),
    read as another program reads them: opened read-only, so the walk never writes to, creates or
    locks the application's file. ([], the reason) while no database answers yet."""
    import glob
    import sqlite3
    import urllib.parse
    rows, reason = [], "no pairs.sqlite3 under " + root
    for path in glob.glob(os.path.join(root, "**", "PairCapture", "*", "*", "pairs.sqlite3"), recursive=True):
        try:
            db = sqlite3.connect(f"file:{urllib.parse.quote(path)}?mode=ro", uri=True, timeout=5)
            try:
                rows.extend(db.execute(sql, parameters).fetchall())
                reason = None
            finally:
                db.close()
        except sqlite3.Error as error:  # not laid down yet, or held by a write: read again in turn
            reason = f"{path}: {error}"
    return rows, reason


def dark_pixels(dump, rect):
    """The pixels of the screen dump (xwd) in rect (x, y, width, height) whose three channels are
    all darker than 0x48: drawn text, not the box's grey hint or its border."""
    return sum(1 for r, g, b in region(dump, rect) if r < 0x48 and g < 0x48 and b < 0x48)


def text_columns(dump, rect):
    """The columns of the screen dump (xwd) in rect (x, y, width, height) that hold a dark pixel
    (see dark_pixels): drawn text spans many, a box's caret one or two."""
    x0, y0, w, h = rect
    pixels = region(dump, rect)
    width = len(pixels) // h if h else 0
    return sum(1 for x in range(width)
               if any(r < 0x48 and g < 0x48 and b < 0x48 for r, g, b in pixels[x::width]))


def region(dump, rect):
    """The RGB triples of the screen dump (xwd) in rect (x, y, width, height), row by row."""
    try:
        width, height, rows = xwd_to_png.read_dump(dump)
    except xwd_to_png.DumpError as error:
        raise Failure(f"the screen dump: {error}")
    x0, y0, w, h = rect
    x0, x1 = max(0, x0), min(width, x0 + w)
    out = []
    for row in rows[max(0, y0):min(height, y0 + h)]:
        line = row[x0 * 3:x1 * 3]
        out.extend(zip(line[0::3], line[1::3], line[2::3]))
    return out


class Shots:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        os.makedirs(folder, exist_ok=True)

    @staticmethod
    def screen():
        # xwd walks the windows for their colour maps: one destroyed meanwhile (a progress window
        # closing) fails the dump, and the next try finds the screen as it is then.
        tries = []
        def dumped():
            tries.append(subprocess.run(["xwd", "-silent", "-root"], capture_output=True))
            return tries[-1].returncode == 0 or len(tries) == 3
        wait_until_or_none(dumped, 10)
        dump = tries[-1]
        if dump.returncode == 0:
            return dump.stdout
        raise subprocess.CalledProcessError(dump.returncode, dump.args, dump.stdout, dump.stderr)

    def snap(self, step):
        """The screen as it is now (a moving picture never settles), as a PNG."""
        self.count += 1
        path = os.path.join(self.folder, f"{self.count:02d}-{step}.png")
        subprocess.run([sys.executable, os.path.join(HERE, "xwd_to_png.py"), path], input=self.screen(), check=True)
        print(f"journey: {path}", flush=True)
        return path

    def changed(self, before, after):
        """Keeps two different screen dumps as pictures; what tells where they differ."""
        paths = []
        for which, dump in (("before", before), ("after", after)):
            self.count += 1
            paths.append(os.path.join(self.folder, f"{self.count:02d}-still-changing-{which}.png"))
            subprocess.run([sys.executable, os.path.join(HERE, "xwd_to_png.py"), paths[-1]], input=dump, check=True)
        box = xwd_to_png.changed_box(before, after)
        where = f"at {box[0]},{box[1]} {box[2]}x{box[3]}" if box else "nowhere"
        return f"the last change was {where} on the screen, between {paths[0]} and {paths[1]}"

    def take(self, step, changed_from=None):
        """The screen once it stopped changing (alike for 1.5 s, within twenty seconds: a
        sanitizer build under load draws a burst of typing slowly), as a PNG; with
        `changed_from`, once it also differs from that earlier dump (within fifteen)."""
        self.count += 1
        path = os.path.join(self.folder, f"{self.count:02d}-{step}.png")
        if changed_from is not None:
            wait_until(lambda: self.screen() != changed_from, f"the screen to show {step}", 15)
        dump = still_screen()
        subprocess.run([sys.executable, os.path.join(HERE, "xwd_to_png.py"), path], input=dump, check=True)
        print(f"journey: {path}", flush=True)
        return path


def main_window():
    """The application's main window (its X id and its place on the screen), once it is shown."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if '"MurmurQuill")' not in line or '"Murmur Quill"' not in line:
            continue
        window = line.split()[0]
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return window, field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")
    return None


def ui_thread_cpu_seconds(pid):
    """The CPU time of the process's first thread (the UI thread), in seconds."""
    with open(f"/proc/{pid}/task/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class OtherProgram:
    """Another application with toolkit fields (GTK 3: desktop-fields.py), the way a user has one
    open beside ours; its fields are read back over the accessibility bus."""

    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "desktop-fields.py"),
                                         "--title", "Notes"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline() if wait_readable(self.process.stdout, 60) else ""
        if not line.startswith("ready "):
            self.close()
            raise Failure(f"the other program's window did not come up: {line!r}")
        self.window = int(line.split()[1])

    def place(self):
        """(x, y, width, height) of its window on the screen."""
        info = subprocess.run(["xwininfo", "-id", str(self.window)], capture_output=True, text=True).stdout
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def wait_readable(stream, seconds):
    import select
    return bool(select.select([stream], [], [], seconds)[0])


def accessible_text(field_name):
    """The text of the field named `field_name` of any application on the accessibility bus, or
    None when no such field is there."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def find(node, depth):
        if node is None or depth > 12:
            return None
        try:
            if node.get_name() == field_name:
                return node
            for i in range(node.get_child_count()):
                found = find(node.get_child_at_index(i), depth + 1)
                if found:
                    return found
        except Exception:  # an application that went away while it was asked
            return None
        return None

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        field = find(desktop.get_child_at_index(i), 0)
        if field:
            text = field.get_text_iface()
            return text.get_text(0, text.get_character_count()) if text else None
    return None


def home_total_words(pid):
    """The number Home's "Total words" tile shows over the accessibility bus, or None while it
    shows none (a placeholder)."""
    text = label_after("Total words", pid) or ""
    digits = "".join(ch for ch in text if ch.isdigit())
    return int(digits) if digits and all(ch.isdigit() or ch in ",.\u202f\u00a0 " for ch in text) else None


def tone_messages_sent(pid):
    """The number of messages sent that the Tone page's statistics line shows over the
    accessibility bus ("12 messages sent · ..."), or None while it shows none."""
    for name in labels(pid):
        count, found, _ = (name or "").partition(" messages sent")
        if found and count.replace(",", "").isdigit():
            return int(count.replace(",", ""))
    return None


def dictate(xt, log, shots, keys, speech, what, step):
    """Holds `keys`, speaks `speech` into the microphone's feed and lets go; waits for the
    dictation to be delivered and verified in the application in front. A picture of the screen
    while it records (the widget's capsule shows the recording) is `step`."""
    log.mark()
    capsule = widget_capsule()
    before = Shots.screen()
    for key in keys:
        xt.key(key, True)
        waits.at_hands_pace()
    try:
        log.wait(r"stage=controller_state state=3 .*practice=0", f"{what}: recording", 30)
        # The picture shows the capsule's first frame of the recording: the widget's window drawn
        # anew (another place or size, or other pixels where the capsule stood).
        def redrawn():
            now = widget_capsule()
            screen = Shots.screen()
            return now and (now != capsule or region(screen, box_rect(now)) != region(before, box_rect(now)))
        wait_until(redrawn, f"{what}: the widget's capsule to show the recording", 10,
                   seen=lambda: f"the capsule drawn at {widget_capsule()}, as before the shortcut ({capsule})")
        shots.snap(step)
        subprocess.run(["paplay", "--device=mic_feed", speech], check=True, timeout=60)
    finally:
        for key in reversed(keys):
            xt.key(key, False)
    ended = log.wait(r"stage=dictation_confirmation .*result=verified|stage=dictation_fallback",
                     f"{what}: delivered and verified", 60)
    if "dictation_fallback" in ended:
        raise Failure(f"{what}: the application fell back instead of delivering: {ended.split('] ', 1)[-1]}")
    log.wait(r"stage=controller_state state=1 effect=4 practice=0", f"{what}: done", 30)


_shapes = None  # one connection to the X server for the widget's shapes


def widget_capsule():
    """Where the floating widget's canvas draws on the screen (left, top, right, bottom), or None
    while none of its windows shows anything."""
    global _shapes
    if _shapes is None:
        _shapes = Shapes()
    for window in widget_windows():
        drawn = _shapes.drawn(window)
        if drawn:
            return drawn
    return None


def box_rect(box):
    """A box (left, top, right, bottom) as a rect (x, y, width, height)."""
    return box[0], box[1], box[2] - box[0], box[3] - box[1]


def choose(xt, point):
    """A menu's item chosen by one press on it, the pointer moved there and pressed at once."""
    xt.click_at_once(*point)


def account_menu(xt, x, y):
    """Opens the account menu with one press of the account button at the bottom of the sidebar:
    its "Settings" drawn where the sidebar is otherwise empty, and still there a second later.
    Prints how long after the press the menu was on the screen."""
    settings_text = (x + 55, y + 553, 80, 20)
    pressed = time.monotonic()
    xt.click_at_once(x + 116, y + 692)  # the account button ("Local Developer")
    if not wait_for_screen(lambda screen: dark_pixels(screen, settings_text) > 40, 5):
        raise Failure("the account menu did not show after one press of the account button")
    # The screen is looked at about every 0.3 s (a dump of the whole screen each time).
    print(f"journey: the account menu was drawn {time.monotonic() - pressed:.2f} s after the press", flush=True)
    if not waits.holds_for(lambda: dark_pixels(Shots.screen(), settings_text) > 40, 1):
        raise Failure("the account menu closed by itself within a second")


PAIR_COLUMNS = "pair_id,app_bundle,field_role,t0,closed_at_ms,outcome,close_reason,t1"


def pair_fields(row):
    return dict(zip(PAIR_COLUMNS.split(","), row))


def opened_pair(data, field, xt):
    """The pair the dictation into the other program's `field` opened, read from the account's
    pair database: it watches that program's field with the words as they went in, and stays open
    while the user types after them. Types the user's own words there (through XTest) and
    returns the pair with the field's text as the user left it."""
    inserted = accessible_text(field)
    everything = lambda: pair_rows(data, f"SELECT {PAIR_COLUMNS} FROM pair_record")
    rows = wait_until(lambda: everything()[0], "the dictation's pair in the account's pair database", 30,
                      seen=lambda: everything()[1] or "no pair")
    if len(rows) != 1:
        raise Failure(f"one dictation opened {len(rows)} pairs: {[pair_fields(r) for r in rows]}")
    pair = pair_fields(rows[0])
    # The watched program is the other program (its interpreter), with the words as inserted.
    if not pair["app_bundle"].startswith("python3") or pair["t0"] != inserted or pair["closed_at_ms"] is not None:
        raise Failure(f"the dictation's pair is not an open pair on the other program's field "
                      f"holding {inserted!r}: {pair}")
    print(f"journey: the dictation opened pair {pair['pair_id']} on {pair['app_bundle']!r} "
          f"({pair['field_role']}) with {pair['t0']!r}", flush=True)
    typed = "thanks" if inserted.endswith(" ") else " thanks"  # the user's word after the dictated ones
    xt.type(typed)
    pair["edited"] = inserted + typed
    wait_until(lambda: accessible_text(field) == pair["edited"], f"the user's typing to read {pair['edited']!r} in "
               f"the other program's {field!r} over the accessibility bus", 15, seen=lambda: repr(accessible_text(field)))
    still = pair_rows(data, f"SELECT {PAIR_COLUMNS} FROM pair_record WHERE closed_at_ms IS NULL")[0]
    if [r[0] for r in still] != [pair["pair_id"]]:
        raise Failure(f"typing into the watched field closed its pair: open now {[pair_fields(r) for r in still]}")
    return pair


def closed_pair(data, pair):
    """Once the user went to another program, the pair closes as an edit on leaving the program,
    its final text the field's as the user left it."""
    select = f"SELECT {PAIR_COLUMNS} FROM pair_record WHERE pair_id = ? AND closed_at_ms IS NOT NULL"
    read = lambda: pair_rows(data, select, (pair["pair_id"],))
    rows = wait_until(lambda: read()[0], f"pair {pair['pair_id']} closed once the user went to our window", 30,
                      seen=lambda: read()[1] or "still open")
    closed = pair_fields(rows[0])
    if (closed["outcome"], closed["close_reason"]) != ("edited", "app_switched") or \
            pair["edited"] not in (closed["t1"] or ""):
        raise Failure(f"the pair closed, but not as the user's edit closed by going to another program "
                      f"(edited, app_switched, its final text holding {pair['edited']!r}): {closed}")
    print(f"journey: pair {closed['pair_id']} closed as {closed['outcome']}/{closed['close_reason']} "
          f"with {closed['t1']!r}", flush=True)


# --- the Wayland session ---------------------------------------------------------------------------

def wav_seconds(path):
    import wave
    with wave.open(path) as w:
        return w.getnframes() / float(w.getframerate())


def history_rows(root):
    """(created_at_ms, metadata_json) of every history row in the account's history database
    under `root`, newest first, read read-only as another program reads it; ([], why) while none."""
    import glob
    import sqlite3
    import urllib.parse
    rows, reason = [], "no history database under " + root
    for path in glob.glob(os.path.join(root, "**", "*.sqlite3"), recursive=True) + \
            glob.glob(os.path.join(root, "**", "*.db"), recursive=True):
        try:
            db = sqlite3.connect(f"file:{urllib.parse.quote(path)}?mode=ro", uri=True, timeout=5)
            try:
                if not db.execute("SELECT 1 FROM sqlite_master WHERE name='history_entry'").fetchall():
                    continue
                rows.extend(db.execute("SELECT created_at_ms, metadata_json FROM history_entry "
                                       "WHERE deleted_at_ms IS NULL").fetchall())
                reason = None
            finally:
                db.close()
        except sqlite3.Error as error:  # held by a write: read again in turn
            reason = f"{path}: {error}"
    return sorted(rows, reverse=True), reason


def sign_in(keys, log, shots, args):
    """The e-mail address typed into its box (which has the focus), Enter, the password page, the
    password typed into its box and Enter, on `keys` (the X display's or the compositor's seat's):
    the account signed in."""
    keys.type(args.email)
    shots.take("e-mail")
    keys.tap("Return")
    log.wait(r"stage=authentication_state state=2", "the e-mail address looked up", 60)
    log.wait(r"stage=authentication_state state=1", "the password page", 60)
    shots.take("password-page")
    click_named("password text", "Password")
    keys.type(args.password)
    shots.take("password")
    keys.tap("Return")
    log.wait(r"stage=authentication_state state=5", "the account signed in", 120)


def onboarding_shortcut_step(keys, log, shots, seen):
    """Onboarding's shortcut step: the shortcut held once the step asks for it, as a user does (the
    step shows its own button for another shortcut; held while the page still says "Signing in…",
    the press is an ordinary dictation's), seen there (`seen`, the log line's pattern), let go,
    "Yes, that works", and Continue past the languages as they are (English)."""
    find("push button", "Use a different shortcut", seconds=120)
    shots.take("onboarding-shortcut")
    log.mark()
    keys.key("Alt_R", True)
    log.wait(seen, "the shortcut seen by onboarding", 30)
    shots.take("shortcut-held")
    keys.key("Alt_R", False)
    log.wait(r"stage=hotkey_dispatch command=5 ", "the shortcut's release", 30)
    shots.take("shortcut-works")
    click_named("push button", "Yes, that works")
    shots.take("languages")
    click_named("push button", "Continue")
    shots.take("first-dictation")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--state", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--data", required=True, help="the run's folders, where the account's pair database lies")
    parser.add_argument("--email", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--speech", required=True, help="a WAV file of speech for the practice dictation")
    parser.add_argument("--edit-speech", required=True, help="a WAV file of the spoken edit of the editing practice")
    parser.add_argument("--rest-seconds", type=float, default=20.0)
    parser.add_argument("--rest-cpu-limit", type=float, default=0.5)
    parser.add_argument("--wayland", metavar="DESKTOP", help="walk the main road on the Wayland session whose "
                        "folder (scripts/desktop) is DESKTOP, with the compositor's input and pictures")
    parser.add_argument("--seat-input", default="mq_seat_input",
                        help="the program of the seat's virtual keyboard and pointer, for --wayland")
    parser.add_argument("--portal", metavar="EVENTS", help="for --wayland: the desktop's shortcuts service (its "
                        "stand-in program, whose log is EVENTS) was on the session bus before the application "
                        "started; the shortcuts are pressed through it")
    args = parser.parse_args(argv[1:])

    log = Log(os.path.join(args.state, "native-diagnostics.log"))
    if args.wayland:
        import accessible
        from journey_wayland import CompositorInput, CompositorShots, compositor_windows, walk_wayland
        inp = CompositorInput(args.seat_input)
        accessible.use_pointer(inp)
        opened = [inp]
        try:
            return walk_wayland(args, log, CompositorShots(args.shots), inp, opened)
        except Failure as failure:
            raise Failure(f"{failure}\n  the compositor's windows then: {compositor_windows()}")
        finally:
            for program in opened:
                program.close()
    shots = Shots(args.shots)
    xt = XTest()

    opened = []
    try:
        return walk(args, log, shots, xt, opened)
    finally:
        for program in opened:
            program.close()


def walk(args, log, shots, xt, opened):
    pid = [None]

    def at_rest(where):
        """The UI thread's CPU time over the rest period with nothing done to the application;
        more than --rest-cpu-limit fails the walk."""
        before = ui_thread_cpu_seconds(pid[0])
        time.sleep(args.rest_seconds)
        spent = ui_thread_cpu_seconds(pid[0]) - before
        print(f"journey: the UI thread used {spent:.2f} s of CPU in {args.rest_seconds:.0f} s at rest {where}",
              flush=True)
        if spent > args.rest_cpu_limit:
            raise Failure(f"the UI thread used {spent:.2f} s of CPU in {args.rest_seconds:.0f} s at rest {where}")

    # 1. The first start of a new installation shows the sign-in page.
    log.wait(r"stage=authentication_state state=1", "the sign-in page's idle state", 240)
    window = wait_until(main_window, "the main window on the screen", 120)
    # The other program the user dictates into later, open beside ours as a user's programs are;
    # it comes up in front, and the first click into our window brings that back.
    other = OtherProgram()
    opened.append(other)
    pid[0] = int(log.wait(r"stage=native_log_started pid=(\d+)", "the application's start", 5).split("pid=")[1].split()[0])
    # The X screen's monitors are RandR's, the widget's to follow the pointer across.
    log.wait(r"stage=desktop_outputs route=randr", "the screen's monitors followed through RandR", 5)
    shots.take("sign-in")

    # At rest on the sign-in page the UI thread sleeps. Rest begins once the start has settled:
    # two seconds in which the UI thread used less than a tenth of a second.
    def settled():
        start = ui_thread_cpu_seconds(pid[0])
        # The UI thread's CPU time over a real window is what is measured.
        time.sleep(2)
        return ui_thread_cpu_seconds(pid[0]) - start < 0.1
    wait_until(settled, "the UI thread to settle after the start", 90)
    at_rest("on the sign-in page")

    # 2. The e-mail address and the password, typed into their boxes; Enter goes on. Each control
    # of ours is found on the accessibility bus by its role and name and clicked in its middle.
    _, x, y, width, height = window
    at = lambda left, top: xt.click(x + left, y + top)
    log.mark()
    email_box = click_named("entry", "E-mail address")

    # 10 MB copied in another program and pasted with Ctrl+V: the box takes it and the window
    # draws its start in the box; Shift+Home and Backspace take it out again. A paste before our
    # clipboard has the other program's copy pastes nothing, so it is pressed again until the text
    # shows.
    box = (email_box[0] + 12, email_box[1] + email_box[3] // 2 - 10, email_box[2] - 24, 20)  # inside its border
    shots.take("e-mail-box")
    if text_columns(Shots.screen(), box) > 2:  # the focused box's caret, no more
        raise Failure("the empty e-mail box already shows dark text")
    big = os.path.join(args.shots, "ten-megabytes.txt")
    sentence = "the quick brown fox jumps over the lazy dog "
    with open(big, "w") as out:
        out.write(sentence * (10_000_000 // len(sentence)))
    copier = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", big],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        started = time.monotonic()
        pressed = [started]
        def pasted():
            pressed[0] = time.monotonic()
            xt.tap("v", ("Control_L",))
            return wait_for_screen(lambda screen: text_columns(screen, box) > 20, 5)
        wait_until(pasted, "10 MB pasted into the e-mail box and drawn", 90)
        drawn = time.monotonic()
        # The screen is looked at about every 0.3 s (a dump of the whole screen each time), so the
        # figures are that coarse.
        print(f"journey: 10 MB pasted into the e-mail box and drawn {drawn - pressed[0]:.2f} s after the Ctrl+V "
              f"that pasted ({drawn - started:.1f} s after the first, which may come before the application's "
              f"clipboard has the other program's copy)", flush=True)
        shots.take("ten-megabytes-pasted")
        cleared_from = time.monotonic()
        xt.tap("Home", ("Shift_L",))
        xt.tap("BackSpace")
        if not wait_for_screen(lambda screen: text_columns(screen, box) <= 2, 60):
            raise Failure("the pasted text taken out of the e-mail box: not within 60 s")
        print(f"journey: the 10 MB selected with Shift+Home and taken out with Backspace, drawn "
              f"{time.monotonic() - cleared_from:.2f} s after the first key", flush=True)
    finally:
        copier.kill()
        copier.wait()
        os.remove(big)
    sign_in(xt, log, shots, args)
    browser = os.path.join(args.state, "standins", "browser.log")
    if os.path.exists(browser) and "callback" in open(browser).read():
        raise Failure("signed in through the browser, not by the password typed in")

    # 3. and 4. Onboarding's shortcut step, held on the X display (our window in front), and the
    # languages as they are.
    onboarding_shortcut_step(xt, log, shots, r"stage=practice_hotkey .*foreground=1 .* step=0 ")

    # 5. The practice dictation: the shortcut held while speech plays into the microphone's feed.
    # The widget's capsule at rest before it, as the screen shows it: it must come back to that.
    import widget_rest
    rest = widget_rest.rest_box("before the practice dictation")
    log.mark()
    before = shots.screen()
    xt.key("Alt_R", True)
    log.wait(r"stage=controller_state state=3 .*practice=1", "the practice dictation recording", 30)
    subprocess.run(["paplay", "--device=mic_feed", args.speech], check=True, timeout=60)
    xt.key("Alt_R", False)
    log.wait(r"stage=controller_state state=1 effect=4 practice=1", "the practice dictation delivered", 60)
    stt = os.path.join(args.state, "standins", "stt.log")
    streams = [line for line in open(stt).read().splitlines() if line.startswith("stream ")]
    if not streams or "decoded_ms=0 " in streams[-1]:
        raise Failure(f"the speech-to-text service heard nothing: {streams[-1:] or 'no stream'}")
    shots.take("first-dictation-done", changed_from=before)

    # 6. The editing practice: Continue, the whole text selected (Ctrl+A in the box), and the
    # shortcut held while the edit is spoken.
    before = shots.screen()
    click_named("push button", "Continue")  # under the dictation practice
    shots.take("editing-practice", changed_from=before)
    # The practice box, named on the bus by the step's headline.
    click_named("text", "Now edit text with your voice")
    before = shots.screen()
    xt.tap("a", ("Control_L",))
    shots.take("editing-selected", changed_from=before)  # "Hold Right Alt and say ..."
    log.mark()
    xt.key("Alt_R", True)
    log.wait(r"stage=controller_state state=3 .*practice=1", "the editing practice recording", 30)
    subprocess.run(["paplay", "--device=mic_feed", args.edit_speech], check=True, timeout=60)
    xt.key("Alt_R", False)
    log.wait(r"stage=controller_state state=1 effect=4 practice=1", "the spoken edit applied", 60)
    shots.take("edited-by-voice")
    # The controller is back at rest at once; the capsule must follow ("Editing..." and its spinner
    # gone), whichever window has the focus: the edit's result stays its while it can be undone.
    try:
        widget_rest.wait_at_rest(rest, "after the spoken edit", 90)
    except Failure:
        shots.snap("widget-not-at-rest-after-the-edit")
        raise

    # 7. Completion: Continue, and once the summary has played, "Start dictating" to the main window.
    click_named("push button", "Continue")  # under the editing practice
    try:
        find("push button", "Start dictating", seconds=60)
    except Exception as error:
        raise Failure(f"the completion page's \"Start dictating\" did not show within 60 s: {error}")
    shots.take("completion")
    before = shots.screen()
    click_named("push button", "Start dictating")
    try:
        find("push button", "Home", seconds=60)  # the main window's sidebar
    except Exception as error:
        raise Failure(f"\"Start dictating\" did not lead to the main window within 60 s: {error}")
    shots.take("home", changed_from=before)
    # Home's "Total words" as a screen reader reads it: what the account's dictations so far count.
    wait_until(lambda: home_total_words(pid[0]) is not None, "Home's \"Total words\" on the bus", 30,
               seen=lambda: repr(label_after("Total words", pid[0])))
    words_before = home_total_words(pid[0])
    # At rest on Home, the main window in front and active, the pointer resting on the tips, which
    # holds them: nothing moves, and the UI thread sleeps.
    xt.move(x + 852, y + 209)  # the tips' middle
    # Rest begins once the screen stopped changing: the hover drawn and nothing moving.
    still_screen(what="the screen at rest with the pointer on the tips", shots=shots)
    at_rest("on Home, its window in front, the pointer on the tips")
    # With the pointer away the tips step every 10 s: each step is drawn frame by frame, and lays
    # nothing out. What that costs is told, not checked (a timing goal of the benchmarks).
    xt.move(x + 100, y + 400)  # the empty sidebar
    before_steps = ui_thread_cpu_seconds(pid[0])
    time.sleep(args.rest_seconds)
    print(f"journey: the UI thread used {ui_thread_cpu_seconds(pid[0]) - before_steps:.2f} s of CPU in "
          f"{args.rest_seconds:.0f} s on Home while its tips stepped every 10 s", flush=True)
    shots.take("home-tips-stepped")  # the tips and their arrows after steps drawn frame by frame
    # Tone's "messages sent" before the walk's dictations into the other program: one for each
    # dictation Home counted so far (each of the stand-in's words). Its statistics may first show
    # from before the latest record landed, and then catch up.
    transcript = "Hello from the stand-in."  # what the speech-to-text stand-in answers
    sent_before = words_before // len(transcript.split())
    def tone_reads(expected):
        # The page asks for its statistics as it opens: one opened before the service had the
        # latest record shows it once opened again.
        click_named("push button", "Tone")
        if wait_until_or_none(lambda: tone_messages_sent(pid[0]) == expected, 5):
            return True
        click_named("push button", "Home")
        find("push button", "View all", seconds=30)
        return False

    wait_until(lambda: tone_reads(sent_before), f"Tone's \"messages sent\" on the bus to read {sent_before}, as Home's words count",
               40, seen=lambda: repr(tone_messages_sent(pid[0])))
    click_named("push button", "Home")

    # 8. A first dictation into another program's toolkit field (a GTK entry): clicked into, the
    # shortcut held while speaking; read back over the accessibility bus.
    ox, oy, ow, oh = wait_until(lambda: other.place(), "the other program's window placed", 10)
    xt.click(ox + ow - 60, oy + 15)  # the other program's entry, on its part beside our window
    wait_active(other.window, "the other program's window, clicked")
    wait_focused("Entry field", "the other program's entry, clicked", pid=other.process.pid)
    # A dictation step that fails is told at the end; the steps after it still run, so one run
    # shows every step that fails.
    failed = []
    delivered = []
    def dictation_step(keys, what, step, field):
        try:
            import widget_rest
            rest = widget_rest.rest_box(f"{what}: before it")
            dictate(xt, log, shots, keys, args.speech, what, step)
            # Delivered and verified, the controller is back at rest: the capsule must follow
            # ("Processing..." and its spinner gone), though the other program keeps the focus.
            try:
                widget_rest.wait_at_rest(rest, what, 45)
            except Failure:
                shots.snap("widget-not-at-rest-after-the-dictation")
                raise
            wait_until(lambda: (accessible_text(field) or "").strip() == transcript,
                       f"{what}: the field to read {transcript!r} over the accessibility bus", 15)
            print(f"journey: the other program's {field!r} reads {accessible_text(field)!r} on the "
                  f"accessibility bus", flush=True)
            delivered.append(what)
        except Failure as failure:
            failed.append(str(failure))
            print(f"journey: FAILED (going on): {failure}", file=sys.stderr, flush=True)

    dictation_step(("Alt_R",), "the first dictation into the other program", "recording-for-other-program",
                   "Entry field")
    shots.take("dictated-into-other-program")
    # The dictation opened a pair on that field; the user's own words typed after it keep it open,
    # and going to another program closes it as an edit (below, at the click on our window).
    pair = None
    try:
        pair = opened_pair(args.data, "Entry field", xt)
    except Failure as failure:
        failed.append(str(failure))
        print(f"journey: FAILED (going on): {failure}", file=sys.stderr, flush=True)
    # 9. Settings > General: the dictation shortcut recorded anew (Right Ctrl + Right Shift) by
    # shortcut capture.
    xt.click(x + 540, y + 40)  # our main window's empty header, which brings it to the front
    wait_active(int(window[0], 16), "our main window, clicked")
    if pair:
        try:
            closed_pair(args.data, pair)
        except Failure as failure:
            failed.append(str(failure))
            print(f"journey: FAILED (going on): {failure}", file=sys.stderr, flush=True)
    account_menu(xt, x, y)
    shots.snap("account-menu")
    choose(xt, (x + 85, y + 563))  # "Settings" in the account menu
    # "Privacy and data" in Settings' own sidebar, where Home's sidebar shows nothing.
    settings_sidebar = (x + 41, y + 210, 120, 18)
    if not wait_for_screen(lambda screen: dark_pixels(screen, settings_sidebar) > 60, 20):
        shots.snap("settings-general-missing")
        raise Failure("Settings > General did not open from the account menu within 20 s")
    shots.take("settings-general")
    at(936, 216)  # the dictation shortcut's drop-down ("Right Alt")
    shots.take("shortcut-choices")
    at(908, 368)  # "Custom…", below the two separators of the presets (12 px each)
    # The keys go to the capture box once it holds the keyboard focus.
    wait_focused("Dictation shortcut: Press the keys you want to use", "the shortcut capture, opened", role="entry")
    shots.take("shortcut-capture")
    log.mark()
    xt.key("Control_R", True)
    # The shortcut is pressed one key after the other, and held a moment together.
    waits.at_hands_pace(waits.REST)
    xt.key("Shift_R", True)
    # A hold that must last: the capture takes the keys held together, on their release.
    time.sleep(1)
    xt.key("Shift_R", False)
    xt.key("Control_R", False)
    try:
        find("combo box", "Dictation shortcut: Right Ctrl + Right Shift", seconds=20)
    except NotFound as error:
        raise Failure(f"the shortcut capture did not record Right Ctrl + Right Shift: {error}")
    shots.take("shortcut-recorded")

    # 10. A dictation with the new shortcut into the other program's text view.
    xt.click(ox + ow - 60, oy + 120)  # the other program's text view, beside our window
    wait_active(other.window, "the other program's window, clicked again")
    wait_focused("Text view", "the other program's text view, clicked", pid=other.process.pid)
    dictation_step(("Control_R", "Shift_R"), "the dictation with the new shortcut", "recording-with-new-shortcut",
                   "Text view")
    shots.take("dictated-with-new-shortcut")

    # 11. The History page, then sign out and back in: the same rows are there.
    def home_shown():
        """Home is on the screen once its "View all" beside the recent recordings shows on the bus."""
        try:
            find("push button", "View all", seconds=30)
        except NotFound as error:
            raise Failure(f"Home did not show after the click on \"Home\" in the sidebar: {error}")

    def history_shown():
        """History is on the screen once its search box shows on the bus: Home, still drawn for a
        moment after the click on a busy machine, shows rows too and must not be taken for it."""
        try:
            find("entry", "Search", seconds=30)
        except NotFound as error:
            raise Failure(f"History did not show after the click on \"View all\": {error}")

    page = (x + 260, y + 60, 800, 640)
    at(102, 82)  # "Home" in the sidebar
    home_shown()
    # The dictations delivered since count on Home: the service's records of the account's
    # transcriptions, each of the stand-in's words.
    words = words_before + len(delivered) * len(transcript.split())
    try:
        wait_until(lambda: home_total_words(pid[0]) == words,
                   f"Home's \"Total words\" to read {words} after {len(delivered)} more dictations", 45,
                   seen=lambda: repr(label_after("Total words", pid[0])))
        print(f"journey: Home's \"Total words\" reads {words} on the accessibility bus, {words_before} before "
              f"{len(delivered)} dictations", flush=True)
    except Failure as failure:
        shots.snap("home-totals")
        failed.append(str(failure))
        print(f"journey: FAILED (going on): {failure}", file=sys.stderr, flush=True)
    # And Tone counts each of them as a message sent.
    sent = sent_before + len(delivered)
    try:
        wait_until(lambda: tone_reads(sent),
                   f"Tone's \"messages sent\" to read {sent} after {len(delivered)} more dictations", 45,
                   seen=lambda: repr(tone_messages_sent(pid[0])))
        print(f"journey: Tone's statistics read {sent} messages sent, {sent_before} before", flush=True)
    except Failure as failure:
        shots.snap("tone-totals")
        failed.append(str(failure))
        print(f"journey: FAILED (going on): {failure}", file=sys.stderr, flush=True)
    click_named("push button", "Home")  # as "Tone" was: the same pointer
    home_shown()
    at(1002, 482)  # "View all" beside the recent recordings
    history_shown()
    xt.move(x + 100, y + 400)  # the pointer rests on the empty sidebar, over no row
    history_path = shots.take("history")
    history = region(shots.screen(), page)
    # The rows' card under "Today" (the title and the search box above it are left out): the
    # dictations' texts are drawn there; an empty history draws nothing dark there.
    rows = (x + 273, y + 195, 768, 445)
    if dark_pixels(shots.screen(), rows) < 300:
        raise Failure("the History page shows no rows")
    account_menu(xt, x, y)
    choose(xt, (x + 86, y + 652))  # "Sign out" in the account menu
    shots.take("sign-out-dialog")
    log.mark()
    at(416, 410)  # "Sign out" in the dialog
    log.wait(r"stage=authentication_state state=1", "the sign-in page after signing out", 60)
    shots.take("signed-out")
    # The boxes are found on the accessibility bus as at the first sign-in, wherever the page
    # that comes back after a sign-out puts them.
    click_named("entry", "E-mail address")
    xt.tap("a", ("Control_L",))
    xt.type(args.email)
    xt.tap("Return")
    log.wait(r"stage=authentication_state state=2", "the e-mail address looked up again", 60)
    log.wait(r"stage=authentication_state state=1", "the password page again", 60)
    click_named("password text", "Password")
    xt.type(args.password)
    xt.tap("Return")
    log.wait(r"stage=authentication_state state=5", "the account signed in again", 120)
    shots.take("signed-in-again")
    at(102, 82)  # "Home" in the sidebar
    home_shown()
    at(1002, 482)  # "View all" beside the recent recordings
    history_shown()
    xt.move(x + 100, y + 400)
    shots.take("history-after-sign-in")

    def same_rows(screen):
        now = region(screen, page)
        return sum(1 for a, b in zip(history, now) if a != b) <= len(history) // 200
    if not wait_for_screen(same_rows, 30):
        raise Failure(f"the History page after signing in again does not show the rows of {history_path}")

    if failed:
        raise Failure("; ".join(failed))
    print("journey: every step passed", flush=True)
    return 0


if __name__ == "__main__":
    # Run from the module the Wayland walk imports, so both share one set of the walk's helpers.
    import journey
    try:
        sys.exit(journey.main(sys.argv))
    except journey.Failure as failure:
        print(f"journey: FAILED: {failure}", file=sys.stderr, flush=True)
        sys.exit(1)
