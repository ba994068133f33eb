#!/usr/bin/python3
"""Another application's copy on the CLIPBOARD selection, for the real-desktop tests.

A GTK 3 client that owns CLIPBOARD with each TARGET=FILE given on the command line: a request
for TARGET is answered with FILE's bytes, as the toolkit answers (TARGETS, MULTIPLE, TIMESTAMP and
large data in INCR pieces are the toolkit's own). It prints "owned" once it holds the selection
and ends when another client takes it, as an application's copy ends with the next copy.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main(arguments):
    offers = []
    for argument in arguments:
        target, separator, path = argument.partition("=")
        if not separator or not target:
            print("usage: clipboard-owner.py TARGET=FILE...", file=sys.stderr)
            return 2
        with open(path, "rb") as data:
            offers.append((target, data.read()))
    if not offers:
        print("usage: clipboard-owner.py TARGET=FILE...", file=sys.stderr)
        return 2

    clipboard = Gdk.Atom.intern("CLIPBOARD", False)
    owner = Gtk.Invisible()
    for info, (target, _) in enumerate(offers):
        Gtk.selection_add_target(owner, clipboard, Gdk.Atom.intern(target, False), info)

    def answer(_widget, selection_data, info, _time):
        target, data = offers[info]
        selection_data.set(Gdk.Atom.intern(target, False), 8, data)

    def lost(_widget, _event):
        Gtk.main_quit()
        return True

    owner.connect("selection-get", answer)
    owner.connect("selection-clear-event", lost)
    if not Gtk.selection_owner_set(owner, clipboard, Gdk.CURRENT_TIME):
        print("the selection was not taken", file=sys.stderr)
        return 1
    print("owned", flush=True)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
