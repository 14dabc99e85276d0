#!/usr/bin/python3
# A GTK window with one text field, for the compose box to paste into. It owns the clipboard with
# the text given as its first argument (then the title and the x and y of the window, optional), reports every change of the field as "TEXT:<text>" and
# answers "clip" on standard input with "CLIP:<clipboard text>".
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    title = sys.argv[2] if len(sys.argv) > 2 else "Field"
    x, y = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (100, 600)
    window = Gtk.Window(title=title)
    window.set_default_size(400, 80)
    window.move(x, y)
    entry = Gtk.Entry()
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)

    def changed(_entry):
        print("TEXT:" + entry.get_text(), flush=True)

    entry.connect("changed", changed)

    def command(source, _condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        if line.strip() == "clip":
            text = clipboard.wait_for_text()
            print("CLIP:" + (text if text is not None else ""), flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    window.show_all()
    entry.grab_focus()
    if len(sys.argv) > 1:
        clipboard.set_text(sys.argv[1], -1)
    print("READY", flush=True)
    Gtk.main()


main()
