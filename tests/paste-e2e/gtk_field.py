#!/usr/bin/python3
# A GTK text field in its own process for the end-to-end tests, driven over stdin:
#   text     the field's text, base64
#   select   selects the whole field
#   clear    empties the field
import base64
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="corvane-gtk-field")
window.set_default_size(400, 40)
entry = Gtk.Entry()
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()
window.present()
entry.grab_focus()


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    word = line.strip()
    if word == "text":
        answer("text " + base64.b64encode(entry.get_text().encode()).decode())
    elif word == "select":
        entry.grab_focus()
        entry.select_region(0, -1)
        answer("ok")
    elif word == "clear":
        entry.set_text("")
        answer("ok")
    else:
        answer("unknown")
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
answer("ready")
Gtk.main()
