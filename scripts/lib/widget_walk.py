#!/usr/bin/python3
"""The floating widget dragged on the desktop and found where it was left after a restart.

  python3 scripts/lib/widget_walk.py --phase drag|check|menu --shots FOLDER [--place FILE]

Runs on the desktop session in DISPLAY while the application runs through its launcher with its
widget shown. "drag": the pointer rests on the capsule (so the widget takes the pointer), presses,
moves 300 pixels left and 180 up through XTest, and lets go; the capsule must have followed, and
its place on the screen is written to FILE. "check": the capsule of the new run must stand on
that place (the widget keeps its centre, to a pixel, and bottom edge, whatever width it has now).
"menu": a right click on the capsule, straight after the pointer got there, opens the menu; a click on
another window must close it (the widget back to its capsule, the menu's area letting the mouse
through). "record": while the capsule records (the dictation shortcut held, --speech playing into
the microphone's feed), the main window must still draw the hover of the entry under the pointer.
A picture of each step goes to FOLDER. Exits 0 when the phase passed.
"""

import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accessible  # noqa: E402  (the main window's entries where the bus says they are)
import journey  # noqa: E402  (the XTest input and the screen pictures)
import waits  # noqa: E402
from widget_windows import Shapes, widget_windows  # noqa: E402


def anchor(box):
    """The capsule's centre and bottom edge: what the widget keeps of its place."""
    return ((box[0] + box[2]) / 2, box[3])


def hand_move(xt):
    """The pointer moved through XTest at a hand's pace, so the page sees each motion."""
    def move(x, y):
        xt.xtst.XTestFakeMotionEvent(xt.display, -1, int(x), int(y), 0)
        xt.x11.XSync(xt.display, 0)
        waits.at_hands_pace(waits.STEP)
    return move


def still_drawn(shapes, window, alike):
    """What the window shows once it stayed the same for `alike` seconds (its place and its shape
    change in separate steps while the widget lays itself out or follows the pointer), else None;
    looked for over a few times `alike`, so that a wait around it asks again."""
    drawn, at_rest = waits.steady(lambda: shapes.drawn(window), alike, 3 * alike)
    return drawn if at_rest else None


def rest_on_capsule(move, window, box, shapes):
    """The pointer enters the capsule and rests there until the widget takes it and the capsule,
    grown under the pointer, stands still; then on the grown capsule's middle until the widget
    takes the pointer there (a busy UI thread answers the hover late, and a press elsewhere would
    reach the window below). The grown capsule's box and that point."""
    x, y = anchor(box)[0], (box[1] + box[3]) / 2
    move(x - 80, y - 80)

    def hovered():
        # The pointer moves over the capsule until the widget takes it: each look is a fresh
        # motion the widget hears of.
        move(x, y)
        move(x + 1, y)
        return shapes.takes_pointer(window)
    journey.wait_until(hovered, "the widget taking the pointer over its capsule", 20)

    grown = journey.wait_until(lambda: still_drawn(shapes, window, 1), "the capsule to settle under the pointer", 20)
    x, y = (grown[0] + grown[2]) // 2, (grown[1] + grown[3]) // 2

    def ready_to_press():
        move(x, y)
        return shapes.takes_point(window, x, y)
    journey.wait_until(ready_to_press, f"the widget taking the pointer at ({x}, {y})", 20)
    return grown, (x, y)


def menu_closes_on_a_click_elsewhere(window, box, shapes, shots):
    """A right click on the capsule opens the widget's menu; a click on another window closes it:
    the widget collapses back to its capsule and the menu's area lets the mouse through again."""
    xt = journey.XTest()
    move = hand_move(xt)
    click = lambda button: (xt.xtst.XTestFakeButtonEvent(xt.display, button, 1, 0), xt.x11.XSync(xt.display, 0),
                            waits.at_hands_pace(), xt.xtst.XTestFakeButtonEvent(xt.display, button, 0, 0),
                            xt.x11.XSync(xt.display, 0))
    # The right click comes as soon as the pointer is on the capsule, as a quick hand's does: the
    # widget takes the press although it has not yet heard of the pointer (its thread may be busy
    # drawing), rather than letting it through to the desktop below.
    x, y = anchor(box)[0], (box[1] + box[3]) / 2
    move(x - 80, y - 80)
    xt.xtst.XTestFakeMotionEvent(xt.display, -1, int(x), int(y), 0)
    xt.x11.XSync(xt.display, 0)
    capsule_height = box[3] - box[1]

    def opened():
        drawn = shapes.drawn(window)
        if not drawn or drawn[3] - drawn[1] <= capsule_height + 40:
            return None
        drawn = still_drawn(shapes, window, 0.5)
        return drawn if drawn and drawn[3] - drawn[1] > capsule_height + 40 else None
    click(3)
    try:
        menu = journey.wait_until(opened, "the menu drawn above the capsule after a right click straight away", 20)
    except journey.Failure:
        shots.snap("widget-menu-not-opened")
        raise
    # A point of the menu, which the widget takes while the menu is open: the middle of what the
    # widget draws then (the menu's rows), whether the capsule it grew under the pointer stands
    # above the menu or not.
    inside = ((menu[0] + menu[2]) // 2, (menu[1] + menu[3]) // 2)
    try:
        journey.wait_until(lambda: shapes.takes_point(window, *inside), f"the menu taking the pointer at {inside}", 20)
    except journey.Failure:
        shots.snap("widget-menu-not-taking-the-pointer")
        raise
    shots.take("widget-menu-open")
    print(f"widget: the menu opened over {menu}", flush=True)

    # The user clicks the main window, far from the widget.
    elsewhere = (menu[2] + 300, menu[1] + 40)
    move(*elsewhere)
    click(1)

    def closed():
        drawn = shapes.drawn(window)
        if not drawn or drawn[3] - drawn[1] > capsule_height + 40 or shapes.takes_point(window, *inside):
            return None
        return drawn
    after = journey.wait_until(closed, f"the menu closed after a click at {elsewhere}", 20)
    shots.take("widget-menu-closed")
    print(f"widget: a click at {elsewhere} closed the menu; the widget shows {after}", flush=True)
    return 0


def main_window_draws_while_the_widget_records(window, shapes, shots, speech, log_path):
    """While the capsule records (the shortcut held, speech playing into the microphone's feed, its
    waveform moving with every frame of the widget's page), the main window still draws what the
    pointer does over it: the navigation entry under the pointer shows its hover while the
    capsule's picture goes on changing. Then the shortcut is let go and the dictation ends."""
    xt = journey.XTest()
    log = journey.Log(log_path)
    move = hand_move(xt)
    main = journey.wait_until(journey.main_window, "the main window shown", 30)
    entry = None
    for role in ("list item", "push button", "radio button", "toggle button", "menu item", "page tab"):
        try:
            entry = accessible.find(role, "Dictionary", seconds=1)
            break
        except accessible.NotFound:
            continue
    if not entry:
        raise journey.Failure("the main window's Dictionary entry was not found on the accessibility bus")
    ex, ey, ew, eh = entry
    hover_rect = (ex, ey, ew, eh)
    # The pointer waits over the window's empty heading, away from the entry and the widget.
    move(main[1] + main[3] // 2, main[2] + 40)
    box = journey.wait_until(lambda: still_drawn(shapes, window, 1), "the capsule still with the pointer away", 20)
    capsule_rect = journey.box_rect(box)
    log.mark()
    xt.key("Alt_R", True)
    player = None
    try:
        log.wait(r"stage=controller_state state=3 ", "the shortcut held: recording", 30)
        player = subprocess.Popen(["paplay", "--device=mic_feed", speech])

        def capsule_moving(than):
            now = journey.region(journey.Shots.screen(), journey.box_rect(shapes.drawn(window) or box))
            return now if now != than else None
        seen = journey.region(journey.Shots.screen(), capsule_rect)
        seen = journey.wait_until(lambda: capsule_moving(seen), "the recording capsule's picture changing", 10)
        before = journey.region(journey.Shots.screen(), hover_rect)
        hovered_at = time.monotonic()
        move(ex + ew // 2, ey + eh // 2)
        move(ex + ew // 2 + 1, ey + eh // 2)
        try:
            journey.wait_until(lambda: journey.region(journey.Shots.screen(), hover_rect) != before,
                               "the main window drawing the hovered entry while the widget records", 5)
        except journey.Failure:
            shots.snap("widget-recording-main-window-not-redrawn")
            raise
        drawn_after = time.monotonic() - hovered_at
        # The widget was still animating all the while: its picture goes on changing afterwards.
        journey.wait_until(lambda: capsule_moving(seen), "the recording capsule's picture still changing", 10)
        if player.poll() is not None:
            raise journey.Failure("the speech ended before the hover was drawn: the widget may have been still")
        shots.snap("widget-recording-main-window-hovered")
        print(f"widget: while the capsule recorded, the main window drew the hover in {drawn_after:.2f} s",
              flush=True)
        move(main[1] + main[3] // 2, main[2] + 40)
        player.wait(timeout=60)
    finally:
        if player and player.poll() is None:
            player.kill()
        xt.key("Alt_R", False)
    log.wait(r"stage=controller_state state=1 ", "the dictation over", 90)
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--phase", choices=["drag", "check", "menu", "record"], required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--place", required=True)
    parser.add_argument("--speech", help="the words spoken while the capsule records (phase record)")
    parser.add_argument("--log", help="the application's diagnostic log (phase record)")
    args = parser.parse_args(argv[1:])
    shots = journey.Shots(args.shots)
    shapes = Shapes()
    # The widget's canvas is the one of them that shows something, and stands still.
    def shown():
        for candidate in widget_windows():
            drawn = still_drawn(shapes, candidate, 0.5)
            if drawn:
                return candidate, drawn
        return None
    window, box = journey.wait_until(shown, "the capsule drawn on the screen", 180)
    if args.phase == "menu":
        return menu_closes_on_a_click_elsewhere(window, box, shapes, shots)
    if args.phase == "record":
        return main_window_draws_while_the_widget_records(window, shapes, shots, args.speech, args.log)
    if args.phase == "check":
        kept = json.load(open(args.place))
        now = anchor(box)
        shots.take("widget-after-restart")
        print(f"widget: after the restart the capsule's centre and bottom are {now}, left at {kept}", flush=True)
        # Exactly there: the bottom edge to the pixel; the centre of a capsule whose width changed
        # may only round to the pixel grid (half a pixel in the place, half in the drawn edge).
        if abs(now[0] - kept[0]) > 1 or now[1] != kept[1]:
            raise journey.Failure(f"the widget came back at {now}, not where it was left ({kept})")
        return 0

    shots.take("widget-shown")
    xt = journey.XTest()
    move = hand_move(xt)
    before = anchor(box)
    # The press goes to the capsule's middle once it has grown under the resting pointer.
    _, (x, y) = rest_on_capsule(move, window, box, shapes)
    xt.xtst.XTestFakeButtonEvent(xt.display, 1, 1, 0)
    xt.x11.XSync(xt.display, 0)
    # The display hands the press and the motions after it to the widget in their order, and the
    # drag starts where the button went down; the wait below holds the button until the capsule
    # has followed.
    for step in range(1, 31):
        move(x - 10 * step, y - 6 * step)

    def followed():
        dropped = still_drawn(shapes, window, 0.5)
        return dropped if dropped and anchor(dropped)[0] < before[0] - 100 and anchor(dropped)[1] < before[1] - 60 else None
    # The button is held until the capsule has followed the pointer (the widget follows it on a
    # timer of its own, late under load), then let go.
    def held():
        move(x - 300, y - 180)
        return followed()
    journey.wait_until(held, f"the capsule dragged away from {before}", 30)
    xt.xtst.XTestFakeButtonEvent(xt.display, 1, 0, 0)
    xt.x11.XSync(xt.display, 0)
    dropped = journey.wait_until(followed, "the dropped capsule", 20)
    # Once the pointer has left it, the widget collapses to the size it starts with.
    move(20, 20)
    dropped = journey.wait_until(followed, "the dropped capsule to settle", 20)
    shots.take("widget-dragged")
    with open(args.place, "w") as out:
        json.dump(anchor(dropped), out)
    print(f"widget: dragged from {before} to {anchor(dropped)}", flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except journey.Failure as failure:
        print(f"widget: FAILED: {failure}", file=sys.stderr, flush=True)
        sys.exit(1)
