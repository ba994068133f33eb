#!/usr/bin/python3
"""A new user's first run, walked as a person walks it, on the desktop session in DISPLAY.

  python3 scripts/lib/journey.py --state STATE --shots FOLDER --email E --password P --speech WAV

The application must be running through its launcher (scripts/run) with its state in STATE. Only
the X server's input extension (XTest: keys and pointer clicks) acts on it; what happened is read
from the application's diagnostic log, from the screen (a picture of each step, FOLDER/NN-step.png)
and, for the other application's field, over the accessibility bus. Every wait has a deadline and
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


class Failure(Exception):
    pass


# --- the X server's input extension --------------------------------------------------------------

class XTest:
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

    def tap(self, name, modifiers=()):
        for m in modifiers:
            self.key(m, True)
        self.key(name, True)
        self.key(name, False)
        for m in reversed(modifiers):
            self.key(m, False)
        time.sleep(0.05)

    def type(self, text):
        names = {"@": "at", ".": "period", "-": "minus", "_": "underscore", " ": "space"}
        for ch in text:
            name = names.get(ch, ch)
            code, sym = self.keycode(name)
            shifted = self.x11.XKeycodeToKeysym(self.display, code, 0) != sym
            self.tap(name, ("Shift_L",) if shifted else ())

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XSync(self.display, 0)
        time.sleep(0.05)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XSync(self.display, 0)
        time.sleep(0.05)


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
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for line in self.lines()[self.offset:]:
                if regex.search(line):
                    return line
            time.sleep(0.2)
        tail = "\n  ".join(self.lines()[-15:])
        raise Failure(f"{what}: no log line matching /{pattern}/ within {seconds} s; the log ends\n  {tail}")


def wait_until(condition, what, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise Failure(f"{what}: not within {seconds} s")


def wait_for_screen(condition, seconds):
    """Whether the screen came to meet `condition` (given its dump) within `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition(Shots.screen()):
            return True
        time.sleep(0.2)
    return False


def dark_pixels(dump, rect):
    """The pixels of the screen dump (xwd, 32 bits a pixel) in rect (x, y, width, height) whose three
    channels are all darker than 0x48: drawn text, not the box's grey hint or its border."""
    size, width, height, byte_order, bits, line = (struct.unpack(">I", dump[i * 4:i * 4 + 4])[0]
                                                   for i in (0, 4, 5, 7, 11, 12))
    colours = struct.unpack(">I", dump[76:80])[0]
    if bits != 32:
        raise Failure(f"a {bits}-bit screen dump")
    start = size + colours * 12
    x0, y0, w, h = rect
    count = 0
    for row in range(max(0, y0), min(height, y0 + h)):
        at = start + row * line
        for col in range(max(0, x0), min(width, x0 + w)):
            pixel = dump[at + col * 4:at + col * 4 + 4]
            channels = pixel[0:3] if byte_order == 0 else pixel[1:4]
            count += all(c < 0x48 for c in channels)
    return count


class Shots:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        os.makedirs(folder, exist_ok=True)

    @staticmethod
    def screen():
        return subprocess.run(["xwd", "-silent", "-root"], capture_output=True, check=True).stdout

    def take(self, step, changed_from=None):
        """The screen once it stopped changing (alike for 1.5 s, within twenty seconds: a
        sanitizer build under load draws a burst of typing slowly), as a PNG; with
        `changed_from`, once it also differs from that earlier dump (within fifteen)."""
        self.count += 1
        path = os.path.join(self.folder, f"{self.count:02d}-{step}.png")
        if changed_from is not None:
            wait_until(lambda: self.screen() != changed_from, f"the screen to show {step}", 15)
        dump = self.screen()
        since = time.monotonic()
        deadline = since + 20
        while time.monotonic() - since < 1.5 and time.monotonic() < deadline:
            time.sleep(0.3)
            latest = self.screen()
            if latest != dump:
                dump, since = latest, time.monotonic()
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


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--state", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--email", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--speech", required=True, help="a WAV file of speech for the practice dictation")
    parser.add_argument("--rest-seconds", type=float, default=20.0)
    parser.add_argument("--rest-cpu-limit", type=float, default=0.5)
    args = parser.parse_args(argv[1:])

    log = Log(os.path.join(args.state, "native-diagnostics.log"))
    shots = Shots(args.shots)
    xt = XTest()

    # 1. The first start of a new installation shows the sign-in page.
    log.wait(r"stage=authentication_state state=1", "the sign-in page's idle state", 240)
    window = wait_until(main_window, "the main window on the screen", 120)
    pid = int(log.wait(r"stage=native_log_started pid=(\d+)", "the application's start", 5).split("pid=")[1].split()[0])
    shots.take("sign-in")

    # At rest on the sign-in page the UI thread sleeps. Rest begins once the start has settled:
    # two seconds in which the UI thread used less than a tenth of a second.
    def settled():
        start = ui_thread_cpu_seconds(pid)
        time.sleep(2)
        return ui_thread_cpu_seconds(pid) - start < 0.1
    wait_until(settled, "the UI thread to settle after the start", 90)
    before = ui_thread_cpu_seconds(pid)
    time.sleep(args.rest_seconds)
    spent = ui_thread_cpu_seconds(pid) - before
    print(f"journey: the UI thread used {spent:.2f} s of CPU in {args.rest_seconds:.0f} s at rest", flush=True)
    if spent > args.rest_cpu_limit:
        raise Failure(f"the UI thread used {spent:.2f} s of CPU in {args.rest_seconds:.0f} s at rest")

    # 2. The e-mail address and the password, typed into their boxes; Enter goes on. Our windows
    # do not publish their controls on the accessibility bus, so the places are the page's own,
    # in the main window's client area (1080 x 720 logical pixels at this display's scale).
    _, x, y, width, height = window
    at = lambda left, top: xt.click(x + left, y + top)
    log.mark()
    at(279, 363)  # the e-mail box

    # 10 MB copied in another program and pasted with Ctrl+V: the box takes it and the window
    # draws its start in the box; Shift+Home and Backspace take it out again. A paste before our
    # clipboard has the other program's copy pastes nothing, so it is pressed again until the text
    # shows.
    box = (x + 279 - 200, y + 363 - 10, 400, 20)  # the middle of the e-mail box, inside its border
    shots.take("e-mail-box")
    if dark_pixels(Shots.screen(), box) != 0:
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
            return wait_for_screen(lambda screen: dark_pixels(screen, box) > 50, 5)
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
        if not wait_for_screen(lambda screen: dark_pixels(screen, box) == 0, 60):
            raise Failure("the pasted text taken out of the e-mail box: not within 60 s")
        print(f"journey: the 10 MB selected with Shift+Home and taken out with Backspace, drawn "
              f"{time.monotonic() - cleared_from:.2f} s after the first key", flush=True)
    finally:
        copier.kill()
        copier.wait()
        os.remove(big)
    xt.type(args.email)
    shots.take("e-mail")
    xt.tap("Return")
    log.wait(r"stage=authentication_state state=2", "the e-mail address looked up", 60)
    log.wait(r"stage=authentication_state state=1", "the password page", 60)
    shots.take("password-page")
    at(279, 415)  # the password box
    xt.type(args.password)
    shots.take("password")
    xt.tap("Return")
    log.wait(r"stage=authentication_state state=5", "the account signed in", 120)
    browser = os.path.join(args.state, "standins", "browser.log")
    if os.path.exists(browser) and "callback" in open(browser).read():
        raise Failure("signed in through the browser, not by the password typed in")
    shots.take("onboarding-shortcut")

    # 3. Onboarding's shortcut step: the shortcut held on the X display is seen there, and
    # "Yes, that works" goes on to the languages.
    log.mark()
    xt.key("Alt_R", True)
    log.wait(r"stage=practice_hotkey .*foreground=1 .* step=0 ", "the shortcut seen by onboarding", 30)
    shots.take("shortcut-held")
    xt.key("Alt_R", False)
    log.wait(r"stage=hotkey_dispatch command=5 ", "the shortcut's release", 30)
    shots.take("shortcut-works")
    at(320, 411)  # "Yes, that works"
    shots.take("languages")

    # 4. The languages as they are (English): Continue.
    at(117, 557)
    shots.take("first-dictation")

    # 5. The practice dictation: the shortcut held while speech plays into the microphone's feed.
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

    print("journey: every step passed", flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Failure as failure:
        print(f"journey: FAILED: {failure}", file=sys.stderr, flush=True)
        sys.exit(1)
