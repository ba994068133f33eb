#!/usr/bin/python3
"""Another application's text fields in a Qt 5 window, for the real-desktop tests.

The Qt counterpart of desktop-fields.py, with the same fields, lines and commands: a one-line
entry, a multi-line text view and a password entry, reachable through the accessibility bus, and
a menu bar, since a Qt window activates its menu bar on a lone Alt release.

  python3 scripts/lib/desktop-fields-qt.py [--title TITLE]

Prints "ready <X window id>" once the window is shown with the entry focused, then one line per
change of a field: "changed entry <text>", "changed text <text>" (line breaks written as \\n) and
"changed password <length>" (never the password itself), and "menu active" whenever the menu bar
takes the keyboard. Reads commands, one a line, on its standard input:
  focus entry|text|password     gives that field the keyboard focus
  set entry|text|password <t>   replaces the field's text (\\n for a line break), caret at the end
  select <start> <end>          selects characters start..end of the text view
  quit                          closes the window
"""

import os
import sys

import desktop_fields_arguments


def main(argv):
    title, status = desktop_fields_arguments.parse(argv, __doc__, "desktop-fields-qt", "Desktop fields (Qt)")
    if status is not None:
        return status

    # Started as a user starts it: Qt publishes its widgets on the accessibility bus only while the
    # desktop says assistive technology runs (the bus's status), which is for the program under
    # test to turn on.
    os.environ.setdefault("QT_QPA_PLATFORM", "xcb")
    from PyQt5 import QtCore, QtGui, QtWidgets

    app = QtWidgets.QApplication([argv[0]])
    app.setApplicationName("desktop-fields-qt")
    window = QtWidgets.QMainWindow()
    window.setWindowTitle(title)
    window.resize(480, 320)
    menu = window.menuBar().addMenu("&File")
    menu.addAction("&Quit", app.quit)
    central = QtWidgets.QWidget()
    layout = QtWidgets.QVBoxLayout(central)
    entry = QtWidgets.QLineEdit()
    entry.setAccessibleName("Entry field")
    view = QtWidgets.QPlainTextEdit()
    view.setAccessibleName("Text view")
    password = QtWidgets.QLineEdit()
    password.setEchoMode(QtWidgets.QLineEdit.Password)
    password.setAccessibleName("Password field")
    for widget in (entry, view, password):
        layout.addWidget(widget)
    window.setCentralWidget(central)
    fields = {"entry": entry, "text": view, "password": password}

    def say(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    entry.textChanged.connect(lambda text: say("changed entry " + text))
    view.textChanged.connect(lambda: say("changed text " + view.toPlainText().replace("\n", "\\n")))
    password.textChanged.connect(lambda text: say("changed password %d" % len(text)))
    # Alt activation gives the menu bar an active action (and with it the keyboard).
    window.menuBar().hovered.connect(lambda action: say("menu active"))

    def take_focus():
        # The session runs no window manager: the window takes the display's input focus itself.
        window.activateWindow()
        window.raise_()

    def command(line):
        words = line.rstrip("\n").split(" ", 2)
        if words[0] == "quit":
            app.quit()
        elif words[0] == "focus" and len(words) == 2 and words[1] in fields:
            take_focus()
            fields[words[1]].setFocus()
            if fields[words[1]] is not view:
                fields[words[1]].end(False)
        elif words[0] == "set" and len(words) >= 2 and words[1] in fields:
            text = (words[2] if len(words) == 3 else "").replace("\\n", "\n")
            if words[1] != "text":
                fields[words[1]].setText(text)
                fields[words[1]].end(False)
            else:
                view.setPlainText(text)
                view.moveCursor(QtGui.QTextCursor.End)
        elif words[0] == "select" and len(words) == 3:
            cursor = view.textCursor()
            cursor.setPosition(int(words[1]))
            cursor.setPosition(int(words[2]), QtGui.QTextCursor.KeepAnchor)
            view.setTextCursor(cursor)
        else:
            sys.stderr.write("desktop-fields-qt: unknown command '%s'\n" % line.strip())
        say("done " + words[0])

    notifier = QtCore.QSocketNotifier(sys.stdin.fileno(), QtCore.QSocketNotifier.Read)

    def on_input():
        line = sys.stdin.readline()
        if not line:
            app.quit()
            return
        command(line)

    notifier.activated.connect(on_input)
    window.show()
    take_focus()
    entry.setFocus()
    app.processEvents()
    say("ready %d" % int(window.winId()))
    return app.exec_()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
