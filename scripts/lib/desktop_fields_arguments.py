"""The command line both desktop-fields windows take: --title TITLE and --help."""

import sys


def parse(argv, doc, name, title):
    """The window title from `argv`, or the exit status when the program is to end at once."""
    args = argv[1:]
    while args:
        arg = args.pop(0)
        if arg in ("-h", "--help"):
            sys.stdout.write(doc.strip() + "\n")
            return None, 0
        if arg == "--title" and args:
            title = args.pop(0)
            continue
        sys.stderr.write("%s: unknown argument '%s' (see --help)\n" % (name, arg))
        return None, 2
    return title, None
