#!/usr/bin/python3
# A GTK application that puts a large picture on the clipboard, as an image viewer's Copy does:
# GTK offers it in every image type it can convert to. Prints "ready" once it owns the clipboard.
# Arguments: the picture's width and height (2560 by 1440 without them). Ends with its standard input.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

width, height = (int(sys.argv[1]), int(sys.argv[2])) if len(sys.argv) > 2 else (2560, 1440)
row = bytes((x * 7 + 3) % 256 for x in range(width * 3))
pixels = b"".join(row[(y % 97):] + row[:(y % 97)] for y in range(height))
picture = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(pixels), GdkPixbuf.Colorspace.RGB, False, 8, width, height,
                                          width * 3)
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
clipboard.set_image(picture)


def announce():
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    return False


def finish(_source, _condition):
    Gtk.main_quit()
    return False


GLib.idle_add(announce)
# Ends with its standard input.
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, finish)
Gtk.main()
