#!/usr/bin/python3
# A GTK 3 window for the reading tests: an entry, a text view, a password entry, an editable combo
# box, a read-only text view and a scrolled text view for long texts ("long"), driven over stdin,
# one command a line, one answer line each:
#   focus NAME                 gives NAME the keyboard focus
#   set NAME BASE64            sets its text
#   select NAME START END      selects characters START..END (code points)
#   text NAME                  its text, base64
#   part NAME START END        its characters START..END (code points), base64
#   copies                     how often a text view copied its selection (Ctrl+C)
#   settle                     answers once the window has done all its pending work (laying out
#                              a long text), as it has when a user gets to it
import base64
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "corvane-gtk-window")
window.set_default_size(500, 300)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
window.add(box)

entry = Gtk.Entry()
area = Gtk.TextView()
password = Gtk.Entry()
password.set_visibility(False)
combo = Gtk.ComboBoxText.new_with_entry()
combo.append_text("first choice")
readonly = Gtk.TextView()
readonly.set_editable(False)
# A long text scrolls, as in an editor: unscrolled, the window would grow as tall as the text.
long_view = Gtk.TextView()
scroller = Gtk.ScrolledWindow()
scroller.set_size_request(-1, 60)
scroller.add(long_view)
for widget in (entry, area, password, combo, readonly, scroller):
    box.pack_start(widget, True, True, 0)
copies = 0


def copied(_view):
    global copies
    copies += 1


for text_view in (area, readonly, long_view):
    text_view.connect("copy-clipboard", copied)

window.connect("destroy", Gtk.main_quit)
window.show_all()
window.present()


def editable(name):
    return {"entry": entry, "password": password, "combo": combo.get_child()}.get(name)


def view(name):
    return {"area": area, "readonly": readonly, "long": long_view}.get(name)


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    words = line.split()
    word, name = words[0], words[1] if len(words) > 1 else ""
    field, text_view = editable(name), view(name)
    if word == "focus":
        window.present()
        (field or text_view).grab_focus()
        answer("ok")
    elif word == "set":
        text = base64.b64decode(words[2]).decode() if len(words) > 2 else ""
        if field:
            field.set_text(text)
        else:
            text_view.get_buffer().set_text(text)
        answer("ok")
    elif word == "select":
        start, end = int(words[2]), int(words[3])
        if field:
            field.select_region(start, end)
        else:
            buffer = text_view.get_buffer()
            buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
        answer("ok")
    elif word == "text":
        if field:
            text = field.get_text()
        else:
            buffer = text_view.get_buffer()
            text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        answer("text " + base64.b64encode(text.encode()).decode())
    elif word == "part":
        buffer = text_view.get_buffer()
        start, end = buffer.get_iter_at_offset(int(words[2])), buffer.get_iter_at_offset(int(words[3]))
        answer("text " + base64.b64encode(buffer.get_text(start, end, True).encode()).decode())
    elif word == "settle":
        while Gtk.events_pending():
            Gtk.main_iteration_do(False)
        answer("ok")
    elif word == "copies":
        answer("copies %d" % copies)
    else:
        answer("unknown")
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
answer("ready")
Gtk.main()
