#!/usr/bin/python3
# A GTK window with one text field, for the compose box to paste into. It owns the clipboard with
# the text given as its first argument (then the title and the x and y of the window, optional),
# reports every change of the field as "TEXT:<text>" and answers "clip" on standard input with
# "CLIP:<clipboard text>".
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "e2e"))
import gtkwindow  # noqa: E402
from gtkwindow import Gtk  # noqa: E402


def main():
    title = sys.argv[2] if len(sys.argv) > 2 else "Field"
    x, y = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (100, 600)
    window = gtkwindow.window(title, (400, 80), (x, y))
    entry = Gtk.Entry()
    window.add(entry)
    gtkwindow.reports(entry)

    def ready():
        if len(sys.argv) > 1:
            gtkwindow.clipboard().set_text(sys.argv[1], -1)

    gtkwindow.run(window, entry, ready)


main()
