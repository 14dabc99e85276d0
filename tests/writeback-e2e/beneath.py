#!/usr/bin/python3
# A maximised GTK window that reports every click it receives, for the notice's pass-through test.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title="corvane-beneath")
box = Gtk.EventBox()
window.add(box)


def clicked(widget, event):
    print("CLICK %d %d" % (event.x_root, event.y_root), flush=True)
    return True


box.connect("button-press-event", clicked)
window.connect("destroy", Gtk.main_quit)
window.maximize()
window.show_all()
window.present()
print("READY", flush=True)
Gtk.main()
