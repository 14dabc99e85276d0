#!/usr/bin/python3
# A GTK window whose focused widget is what the in-place action reads, chosen by the first
# argument, with the text of the second:
#   entry TEXT START END     an editable field with START..END selected
#   password TEXT            a password field
#   readonly TEXT START END  a read-only field with START..END selected
#   canvas TEXT              a focusable drawing without text that puts TEXT on the clipboard on
#                            Ctrl+C
# Prints "READY" once shown, "TEXT:<text>" on every change of a field, and answers "clip" on
# standard input with "CLIP:<clipboard text>".
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    mode, text = sys.argv[1], sys.argv[2]
    window = Gtk.Window(title="Subject")
    window.set_default_size(420, 120)
    window.move(200, 300)
    window.connect("destroy", Gtk.main_quit)
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)

    if mode in ("entry", "password", "readonly"):
        widget = Gtk.Entry()
        widget.set_text(text)
        widget.set_visibility(mode != "password")
        widget.set_editable(mode != "readonly")
        widget.connect("changed", lambda e: print("TEXT:" + e.get_text(), flush=True))
    else:
        widget = Gtk.DrawingArea()
        widget.set_can_focus(True)
        widget.add_events(Gdk.EventMask.KEY_PRESS_MASK)

        def key(_widget, event):
            if event.state & Gdk.ModifierType.CONTROL_MASK and Gdk.keyval_to_lower(event.keyval) == Gdk.KEY_c:
                clipboard.set_text(text, -1)
                return True
            return False

        widget.connect("key-press-event", key)
    window.add(widget)

    def command(source, _condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        if line.strip() == "clip":
            got = clipboard.wait_for_text()
            print("CLIP:" + (got if got is not None else ""), flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    window.show_all()
    widget.grab_focus()
    if mode in ("entry", "readonly"):
        widget.select_region(int(sys.argv[3]), int(sys.argv[4]))
    print("READY", flush=True)
    Gtk.main()


main()
