# What the GTK windows of the end-to-end tests share (GtkWindow in Desktop.h drives them): a
# window at a known place, a field that reports each change as "TEXT:<text>", and standard input
# on which "clip" is answered with "CLIP:<clipboard text>", "copy <text>" puts the text on the
# clipboard from code (no key event, as an application's own Copy button does), and its end closes
# the window.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def clipboard():
    return Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def window(title, size, at):
    shown = Gtk.Window(title=title)
    shown.set_default_size(*size)
    shown.move(*at)
    shown.connect("destroy", Gtk.main_quit)
    return shown


def reports(entry):
    entry.connect("changed", lambda e: print("TEXT:" + e.get_text(), flush=True))


def run(shown, focused, ready=lambda: None):
    """Shows `shown` with `focused` holding the keyboard, calls `ready`, says READY and serves
    standard input until it ends."""

    def command(source, _condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        if line.strip() == "clip":
            text = clipboard().wait_for_text()
            print("CLIP:" + (text if text is not None else ""), flush=True)
        elif line.startswith("copy "):
            clipboard().set_text(line[5:].rstrip("\n"), -1)
            print("COPIED", flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    shown.show_all()
    focused.grab_focus()
    ready()
    print("READY", flush=True)
    Gtk.main()
