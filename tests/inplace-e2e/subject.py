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
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "e2e"))
import gtkwindow  # noqa: E402
from gtkwindow import Gdk, Gtk  # noqa: E402


def main():
    mode, text = sys.argv[1], sys.argv[2]
    window = gtkwindow.window("Subject", (420, 120), (200, 300))
    clipboard = gtkwindow.clipboard()

    if mode in ("entry", "password", "readonly"):
        widget = Gtk.Entry()
        widget.set_text(text)
        widget.set_visibility(mode != "password")
        widget.set_editable(mode != "readonly")
        gtkwindow.reports(widget)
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

    def ready():
        if mode in ("entry", "readonly"):
            widget.select_region(int(sys.argv[3]), int(sys.argv[4]))

    gtkwindow.run(window, widget, ready)


main()
