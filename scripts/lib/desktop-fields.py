#!/usr/bin/python3
"""Another application's text fields, for the real-desktop tests and the demo.

A toolkit window (GTK 3) with a one-line entry, a multi-line text view and a password entry, run
inside a desktop session (scripts/desktop). Its fields are reachable through the accessibility bus
like any application's.

  python3 scripts/lib/desktop-fields.py [--title TITLE]

Prints "ready <X window id>" once the window is shown with the entry focused ("ready wayland"
when GDK_BACKEND=wayland made it a native Wayland window, which has no X id), then one line per
change of a field: "changed entry <text>", "changed text <text>" (line breaks written as \\n) and
"changed password <length>" (never the password itself). Reads commands, one a line, on its
standard input:
  focus entry|text|password     gives that field the keyboard focus
  set entry|text|password <t>   replaces the field's text (\\n for a line break), caret at the end
  select <start> <end>          selects characters start..end of the text view
  focused                       prints "focused entry|text|password" for the field that holds the
                                keyboard focus while the window is the active one, else
                                "focused none" (the window's focus moves in when the display's
                                focus reaches it, a little after the window manager made it active)
  quit                          closes the window
"""

import sys

import desktop_fields_arguments


def main(argv):
    title, status = desktop_fields_arguments.parse(argv, __doc__, "desktop-fields", "Desktop fields")
    if status is not None:
        return status

    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkX11", "3.0")
    from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: F401  (GdkX11 gives get_xid)

    GLib.set_prgname("desktop-fields")
    Gdk.set_program_class("DesktopFields")
    window = Gtk.Window(title=title)
    window.set_default_size(480, 320)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    entry = Gtk.Entry()
    entry.set_name("entry")
    view = Gtk.TextView()
    view.set_name("text")
    view.set_size_request(-1, 200)
    password = Gtk.Entry()
    password.set_name("password")
    password.set_visibility(False)
    # Names for the accessibility bus, where an entry and a text view share one role.
    entry.get_accessible().set_name("Entry field")
    view.get_accessible().set_name("Text view")
    password.get_accessible().set_name("Password field")
    for widget in (entry, view, password):
        box.pack_start(widget, widget is view, widget is view, 0)
    window.add(box)

    def say(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def view_text():
        buffer = view.get_buffer()
        return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)

    entry.connect("changed", lambda e: say("changed entry " + e.get_text()))
    view.get_buffer().connect("changed", lambda b: say("changed text " + view_text().replace("\n", "\\n")))
    password.connect("changed", lambda e: say("changed password %d" % len(e.get_text())))
    fields = {"entry": entry, "text": view, "password": password}

    def command(line):
        words = line.rstrip("\n").split(" ", 2)
        if words[0] == "quit":
            Gtk.main_quit()
        elif words[0] == "focus" and len(words) == 2 and words[1] in fields:
            take_focus()
            fields[words[1]].grab_focus()
            if fields[words[1]] is not view:
                # An entry selects its text when it takes the focus; the caret goes to the end,
                # where a user who clicked there would have it.
                fields[words[1]].set_position(-1)
        elif words[0] == "set" and len(words) >= 2 and words[1] in fields:
            text = (words[2] if len(words) == 3 else "").replace("\\n", "\n")
            if words[1] != "text":
                fields[words[1]].set_text(text)
                fields[words[1]].set_position(-1)
            else:
                buffer = view.get_buffer()
                buffer.set_text(text)
                buffer.place_cursor(buffer.get_end_iter())
        elif words[0] == "focused" and len(words) == 1:
            holder = [name for name, field in fields.items() if field.has_focus()]
            say("focused " + (holder[0] if holder else "none"))
        elif words[0] == "select" and len(words) == 3:
            buffer = view.get_buffer()
            start, end = int(words[1]), int(words[2])
            buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
        else:
            sys.stderr.write("desktop-fields: unknown command '%s'\n" % line.strip())
        say("done " + words[0])

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        command(line)
        return True

    def take_focus():
        # The session runs no window manager: the window takes the display's input focus itself,
        # as it would have it once a user clicked into it.
        window.present()
        window.get_window().focus(Gdk.CURRENT_TIME)

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    take_focus()
    entry.grab_focus()
    shown = window.get_window()
    say("ready %d" % shown.get_xid() if hasattr(shown, "get_xid") else "ready wayland")
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
