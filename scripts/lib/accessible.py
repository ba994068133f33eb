#!/usr/bin/python3
"""Elements of the desktop's applications found over the accessibility bus (AT-SPI 2) by role and
name, as a screen reader finds them, and clicked at their place through the X server's input
extension (XTest), as a user clicks them.

  python3 scripts/lib/accessible.py find ROLE NAME [--pid PID] [--seconds S]
  python3 scripts/lib/accessible.py click ROLE NAME [--pid PID] [--seconds S]

ROLE is a role as the bus names it ("push button", "entry", "password text", "check box",
"list item"...), NAME the element's accessible name. `find` prints the element's extents on the
screen (x y width height); `click` clicks its centre (through XTest, or another pointer a caller
names with use_pointer: the compositor's seat on a Wayland session). An element counts once it is showing,
enabled and has a size; both wait for one up to S seconds (default 30) and exit 1 when none came.
"""

import argparse
import ctypes
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import waits  # noqa: E402  (beside this file, on the path of every script here)


class NotFound(Exception):
    pass


def _role(name):
    for value in range(int(Atspi.Role.LAST_DEFINED)):
        if Atspi.role_get_name(Atspi.Role(value)) == name:
            return Atspi.Role(value)
    raise NotFound(f"the bus knows no role {name!r}")


def _applications(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is None or (pid is not None and app.get_process_id() != pid):
                continue
            # Read anew each time: a cached tree may lag the application's own.
            app.clear_cache()
            yield app
        except gi.repository.GLib.Error:
            continue


def _extents(element):
    r = Atspi.Component.get_extents(element, Atspi.CoordType.SCREEN)
    return r.x, r.y, r.width, r.height


def _matches(app, role):
    """The application's showing, enabled elements of `role`, in tree order."""
    stack = [app]
    while stack:
        element = stack.pop()
        if element is None:
            continue  # a child that went away between the count and the look
        if element.get_role() == role:
            states = element.get_state_set()
            if states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.ENABLED):
                yield element
        count = element.get_child_count()
        stack.extend(element.get_child_at_index(i) for i in reversed(range(count)))


def find(role, name, pid=None, seconds=30.0):
    """The screen extents (x, y, width, height) of the first showing, enabled element of `role`
    named `name` with a size, waiting up to `seconds` for one."""
    wanted = _role(role)
    seen = set()

    def sized():
        for app in _applications(pid):
            try:
                for element in _matches(app, wanted):
                    found = element.get_name()
                    seen.add(found)
                    if found != name:
                        continue
                    x, y, width, height = _extents(element)
                    if width > 0 and height > 0:
                        return x, y, width, height
            except gi.repository.GLib.Error:
                continue  # the application changed under the walk: look again
        return None
    extents = waits.wait_until_or_none(sized, seconds)
    if extents:
        return extents
    others = ", ".join(sorted(repr(s) for s in seen if s)) or "none"
    raise NotFound(f"no showing, enabled {role} named {name!r} on the accessibility bus within "
                   f"{seconds:.0f} s (those of that role: {others})")


def label_after(title, pid=None):
    """The name of the first showing label after the one named `title`, in tree order (a tile's
    value after its title), or None while there is none."""
    wanted = _role("label")
    for app in _applications(pid):
        try:
            names = [element.get_name() for element in _matches(app, wanted)]
        except gi.repository.GLib.Error:
            continue  # the application changed under the walk: the caller looks again
        if title in names[:-1]:
            return names[names.index(title) + 1]
    return None


def labels(pid=None):
    """The names of the showing labels, in tree order."""
    wanted = _role("label")
    names = []
    for app in _applications(pid):
        try:
            names += [element.get_name() for element in _matches(app, wanted)]
        except gi.repository.GLib.Error:
            continue  # the application changed under the walk: the caller looks again
    return names


def focused(role, name, pid=None, seconds=30.0):
    """Waits up to `seconds` for the element of `role` named `name` to hold the keyboard focus
    (the bus's "focused" state), as a screen reader hears a click land in a field; its extents."""
    wanted = _role(role)
    states = ["no such element"]

    def holding():
        for app in _applications(pid):
            try:
                for element in _matches(app, wanted):
                    if element.get_name() != name:
                        continue
                    held = element.get_state_set()
                    if held.contains(Atspi.StateType.FOCUSED):
                        return _extents(element)
                    states[0] = ", ".join(Atspi.StateType(s).value_nick for s in held.get_states()) or "none"
            except gi.repository.GLib.Error:
                continue  # the application changed under the walk: look again
        return None
    extents = waits.wait_until_or_none(holding, seconds)
    if extents:
        return extents
    raise NotFound(f"the {role} named {name!r} did not take the keyboard focus within {seconds:.0f} s "
                   f"(its states: {states[0]})")


class _Pointer:
    """The X server's input extension, for the pointer."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise NotFound("no X display to click on")

    def click(self, x, y):
        # The pointer rests over the control a moment before the press and the button is held
        # briefly, as a hand's click does.
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XSync(self.display, 0)
        waits.at_hands_pace(waits.REST)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x11.XSync(self.display, 0)
        waits.at_hands_pace()
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XSync(self.display, 0)
        waits.at_hands_pace()


_pointer = None


def use_pointer(pointer):
    """Clicks go through `pointer` (anything with click(x, y) in screen coordinates) from now on:
    on a Wayland session the compositor's own seat, whose clicks reach XWayland's windows and the
    native ones alike, where XTest reaches only X clients."""
    global _pointer
    _pointer = pointer


def click_named(role, name, pid=None, seconds=30.0):
    """Clicks the centre of the element `find` finds; its extents."""
    global _pointer
    x, y, width, height = find(role, name, pid, seconds)
    if _pointer is None:
        _pointer = _Pointer()
    _pointer.click(x + width // 2, y + height // 2)
    print(f"accessible: clicked the {role} {name!r} in the middle of its extents {x},{y} {width}x{height}", flush=True)
    return x, y, width, height


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("action", choices=["find", "click"])
    parser.add_argument("role")
    parser.add_argument("name")
    parser.add_argument("--pid", type=int)
    parser.add_argument("--seconds", type=float, default=30.0)
    args = parser.parse_args(argv[1:])
    act = find if args.action == "find" else click_named
    try:
        print(*act(args.role, args.name, args.pid, args.seconds))
    except NotFound as failure:
        print(f"accessible: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
