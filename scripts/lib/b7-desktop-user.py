#!/usr/bin/python3
"""The user of B7's desktop state, on the desktop session in DISPLAY.

  python3 scripts/lib/b7-desktop-user.py [--seconds N] [--shot FILE] [--wayland]

Waits for the application's main window to be shown, visits the pages named with --visit (each
clicked on the accessibility bus, as in the walks), and closes it with the close button of the
window manager's title bar (Alt+F4 when that did not), then waits until the application has put
it away. Where a tray shows the icon the application hides the window there; where none does it
minimises it. On the Wayland session (--wayland) the compositor draws no close button: the window
is closed as its user closes one there, by the compositor's kill of that window (sway's close
request, which XWayland passes on as the window manager's). sway shows no tray, and it has no
minimised state either: it leaves the window on the screen, and only the application's own frame
on the accessibility bus says that it is minimised (no longer showing).

Prints one JSON line: what became of the main window ("main_window": "hidden" to the tray,
"minimised", or "minimised, kept on the screen by the compositor"), the pages visited, and the
application's other windows still shown (the widget among them) with their sizes. Every wait has
a deadline; exits 1 when one passes.
"""

import argparse
import json
import os
import re
import subprocess
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from journey import XTest, Failure, Shots, main_window, wait_until  # noqa: E402
import waits  # noqa: E402
from accessible import NotFound, click_named, find  # noqa: E402

MAIN_TITLE = "Murmur Quill"


def frame_showing(title=MAIN_TITLE):
    """Whether the application's frame of that title says on the accessibility bus that it is
    showing: the application's own word, which a minimised or hidden window withdraws. None while
    no frame of that title is on the bus."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is None:
                continue
            app.clear_cache()
            for j in range(app.get_child_count()):
                frame = app.get_child_at_index(j)
                if frame is not None and frame.get_name() == title:
                    return frame.get_state_set().contains(Atspi.StateType.SHOWING)
        except gi.repository.GLib.Error:
            continue
    return None


def wm_state(window):
    """The ICCCM state the window manager gave the window ("Normal", "Iconic", "Withdrawn"), or ""."""
    out = subprocess.run(["xprop", "-id", window, "WM_STATE"], capture_output=True, text=True).stdout
    found = re.search(r"window state:\s+(\w+)", out)
    return found.group(1) if found else ""


def put_away(window):
    """What the application made of its main window after the close, once it is put away: None
    while it still shows it. Unmapped, it is hidden, or minimised where the window manager marks it
    Iconic; still on the screen with the application's frame no longer showing, the application
    minimised it and the compositor did not take it off the screen."""
    if main_window() is None:
        return "minimised" if wm_state(window) == "Iconic" else "hidden"
    if frame_showing() is False:
        return "minimised, kept on the screen by the compositor"
    return None


def visit(pages, seconds):
    """Each page clicked in its turn by the button of that name, then the next one found; a page
    whose button does not show (a page the account's flags leave out) is told, not failed."""
    visited, missing = [], []
    for page in pages:
        try:
            click_named("push button", page, seconds=seconds)
            visited.append(page)
        except NotFound:
            missing.append(page)
    # The last page's first frames drawn: its button is found again once the page has taken it.
    if visited:
        try:
            find("push button", visited[-1], seconds=seconds)
        except NotFound:
            pass
    return visited, missing


def shown_windows():
    """The application's viewable windows other than the main one: (id, title, width, height)."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        if '"MurmurQuill")' not in line or '"Murmur Quill"' in line:
            continue
        window = line.split()[0]
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        title = re.search(r'^\s*\S+\s+"([^"]*)"', line)
        width = int(re.search(r"Width:\s+(\d+)", info).group(1))
        height = int(re.search(r"Height:\s+(\d+)", info).group(1))
        found.append({"id": window, "title": title.group(1) if title else "", "width": width, "height": height})
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60.0, help="how long each wait may take")
    parser.add_argument("--shot", help="a PNG of the screen with the main window shown, before it is closed")
    parser.add_argument("--wayland", action="store_true", help="the session's compositor is sway (SWAYSOCK)")
    parser.add_argument("--visit", action="append", default=[], metavar="PAGE",
                        help="a page to visit before the close, by the name of the button that opens it (again for more)")
    args = parser.parse_args()
    xtest = XTest()
    window = wait_until(main_window, "the main window to be shown", args.seconds)
    _, x, y, width, height = window
    if args.shot:
        # The first frames of the page drawn: the screen at rest a second (within the wait's
        # deadline; a page still moving then is pictured as it is). The picture is for a reader
        # of the results, as the shot below is: a screen that cannot be read is pictured as it is.
        if args.wayland:
            from journey_wayland import CompositorShots as screens
        else:
            screens = Shots
        try:
            waits.steady(screens.screen, 1.0, args.seconds)
        except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired):
            pass
        subprocess.run(["bash", os.path.join(HERE, "..", "desktop"), "shot", "-", args.shot], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    visited, missing = visit(args.visit, args.seconds)
    told = lambda state: print(json.dumps({"main_window": state, "visited": visited, "not_found": missing,
                                           "other_windows": shown_windows()}), flush=True)
    if args.wayland:
        subprocess.run(["swaymsg", f'[class="MurmurQuill" title="^{MAIN_TITLE}$"] kill'], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        told(wait_until(lambda: put_away(window[0]), "the main window put away after the compositor's close",
                        args.seconds))
        return
    # The close button of the window manager's title bar (openbox's, right above the window's
    # top-right corner); Alt+F4 only when that did not close it, since an Alt press can be a
    # dictation shortcut's gesture.
    xtest.click(x + width - 10, y - 11)
    try:
        state = wait_until(lambda: put_away(window[0]), "the main window put away after its close button", 5)
    except Failure:
        xtest.click(x + width // 2, y + 8)
        xtest.tap("F4", ("Alt_L",))
        state = wait_until(lambda: put_away(window[0]), "the main window put away after Alt+F4", args.seconds)
    told(state)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"b7-desktop-user: FAILED: {failure}", file=sys.stderr, flush=True)
        sys.exit(1)
