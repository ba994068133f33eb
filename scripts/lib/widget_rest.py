#!/usr/bin/python3
"""The floating widget's capsule read back from the screen, for the walks on the desktop session in
DISPLAY: where it draws and what it shows, and whether it came back to rest after a dictation.

At rest the capsule stands still: the same picture over a second, of the size it had at rest
before the dictation. A capsule that keeps its spinner ("Processing...", "Editing...") never does:
its picture changes with every turn of the spinner, and its size is the status capsule's.
"""

import journey  # noqa: E402  (the screen dumps and the waits)
import waits  # noqa: E402


def capsule():
    """The capsule's box on the screen (left, top, right, bottom), or None while none shows."""
    return journey.widget_capsule()


def picture(box):
    """The screen's pixels inside the box, as one bytes value."""
    left, top, right, bottom = box
    return bytes(v for rgb in journey.region(journey.Shots.screen(), (left, top, right - left, bottom - top))
                 for v in rgb)


def still_capsule():
    """The capsule's box when it stood still over a second (the same box and picture throughout),
    else None."""
    def read():
        box = capsule()
        return (box, picture(box)) if box else None
    # A spinner turns many times a second: a still capsule reads alike over a whole one.
    value, still = waits.steady(read, 1, 3)
    return value[0] if still and value else None


def rest_box(what, seconds=60):
    """The capsule's box at rest now (before a dictation): still, within `seconds`."""
    return journey.wait_until(still_capsule, f"{what}: the widget's capsule standing still", seconds)


def wait_at_rest(rest, what, seconds):
    """Waits until the capsule shows rest again: still, and of the box it had at rest before (the
    pointer kept off it, so it does not grow). Fails naming what it showed instead."""
    seen = {}

    def at_rest():
        box = still_capsule()
        seen["box"] = box
        return box if box and (box[2] - box[0], box[3] - box[1]) == (rest[2] - rest[0], rest[3] - rest[1]) else None

    def instead():
        box = seen.get("box")
        if box is None:
            now = capsule()
            return f"the capsule at {now} still changing (a spinner turning)" if now else "no capsule drawn"
        return f"a still capsule at {box}, not of the rest size {rest[2] - rest[0]} x {rest[3] - rest[1]}"
    journey.wait_until(at_rest, f"{what}: the widget's capsule back at rest", seconds, seen=instead)
    print(f"widget: {what}: the capsule is back at rest", flush=True)
