#!/usr/bin/python3
"""The user of B7's desktop state, on the desktop session in DISPLAY.

  python3 scripts/lib/b7-desktop-user.py [--seconds N] [--shot FILE] [--wayland]

Waits for the application's main window to be shown and closes it with the close button of the
window manager's title bar (Alt+F4 when that did not), which the application answers by hiding to
the tray, then waits until it is no longer shown. On the Wayland session (--wayland) the
compositor draws no close button: the window is closed as its user closes one there, by the
compositor's kill of that window (sway's close request, which XWayland passes on as the window
manager's). Prints one JSON line: whether the main window was hidden,
and the application's other windows still shown (the widget among them) with their sizes. Every
wait has a deadline; exits 1 when one passes.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from journey import XTest, Failure, main_window, wait_until  # noqa: E402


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
    args = parser.parse_args()
    xtest = XTest()
    window = wait_until(main_window, "the main window to be shown", args.seconds)
    _, x, y, width, height = window
    if args.shot:
        time.sleep(2.0)  # the first frames of the page
        subprocess.run(["bash", os.path.join(HERE, "..", "desktop"), "shot", "-", args.shot], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if args.wayland:
        subprocess.run(["swaymsg", '[class="MurmurQuill" title="^Murmur Quill$"] kill'], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        wait_until(lambda: main_window() is None, "the main window to hide after the compositor's close", args.seconds)
        print(json.dumps({"main_window_hidden": True, "other_windows": shown_windows()}), flush=True)
        return
    # The close button of the window manager's title bar (openbox's, right above the window's
    # top-right corner); Alt+F4 only when that did not close it, since an Alt press can be a
    # dictation shortcut's gesture.
    xtest.click(x + width - 10, y - 11)
    try:
        wait_until(lambda: main_window() is None, "the main window to hide after its close button", 5)
    except Failure:
        xtest.click(x + width // 2, y + 8)
        xtest.tap("F4", ("Alt_L",))
        wait_until(lambda: main_window() is None, "the main window to hide after Alt+F4", args.seconds)
    print(json.dumps({"main_window_hidden": True, "other_windows": shown_windows()}), flush=True)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"b7-desktop-user: FAILED: {failure}", file=sys.stderr, flush=True)
        sys.exit(1)
