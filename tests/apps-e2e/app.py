#!/usr/bin/python3
# Reads and drives another application over AT-SPI, for the end-to-end tests of real
# applications. One command per run; prints its answer on standard output.
#   app.py wait APP WHAT              waits (up to 60 s) until WHAT exists and shows; prints "ready"
#   app.py text APP WHAT              the text of WHAT
#   app.py caret APP WHAT OFFSET      gives WHAT the focus and puts the caret at OFFSET
#   app.py select APP WHAT START END  gives WHAT the focus and selects START..END
# APP is the start of the application's accessible name (case ignored). WHAT names an element:
#   textarea, input     the first multi-line or single-line entry of a page
#   body                the first editable section of a page (contenteditable)
#   body/N              its paragraph N
#   paragraph/N         paragraph N of a document (LibreOffice Writer)
#   editor              the focused multi-line text of an editor (KTextEditor)
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app and (app.get_name() or '').lower().startswith(name.lower()):
            yield app


def walk(node, depth=0):
    yield node
    if depth > 40:
        return
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(min(count, 400)):
        child = node.get_child_at_index(i)
        if child:
            yield from walk(child, depth + 1)


def has(node, state):
    return node.get_state_set().contains(state)


def matches(node, kind):
    role = node.get_role_name()
    if kind == 'textarea':
        return role == 'entry' and has(node, Atspi.StateType.MULTI_LINE)
    if kind == 'input':
        return role == 'entry' and has(node, Atspi.StateType.SINGLE_LINE) and has(node, Atspi.StateType.EDITABLE)
    if kind == 'body':
        return role == 'section' and has(node, Atspi.StateType.EDITABLE)
    if kind == 'paragraph':
        return role == 'paragraph' and has(node, Atspi.StateType.EDITABLE)
    if kind == 'editor':
        return role == 'text' and has(node, Atspi.StateType.MULTI_LINE) and has(node, Atspi.StateType.EDITABLE)
    return False


def find(app_name, what):
    kind, _, index = what.partition('/')
    for app in application(app_name):
        if kind == 'paragraph':
            found = [n for n in walk(app) if matches(n, kind)]
            if index and int(index) < len(found):
                return found[int(index)]
            continue
        for node in walk(app):
            try:
                if matches(node, kind) and has(node, Atspi.StateType.SHOWING):
                    return node.get_child_at_index(int(index)) if index else node
            except Exception:
                continue
    return None


def focus(node):
    """Gives the keyboard to `node`, or to the nearest ancestor that can take it (a paragraph of
    an editor takes it through the editor), and waits until the application says so."""
    holder = node
    while holder and not has(holder, Atspi.StateType.FOCUSABLE):
        holder = holder.get_parent()
    holder = holder or node
    Atspi.Component.grab_focus(holder)
    until = time.time() + 5
    while time.time() < until and not has(holder, Atspi.StateType.FOCUSED):
        time.sleep(0.1)
    # The application's own focus events reach the bus a moment later.
    time.sleep(0.5)


def text_of(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def main():
    command, app, what = sys.argv[1:4]
    if command == 'wait':
        until = time.time() + 60
        while time.time() < until:
            try:
                if find(app, what):
                    print('ready')
                    return
            except GLib.Error:
                # An element went away while it was read: the application is still building.
                pass
            time.sleep(0.5)
        print('missing')
        return
    node = find(app, what)
    if not node:
        print('missing')
        return
    if command == 'text':
        sys.stdout.write(text_of(node))
    elif command == 'caret':
        focus(node)
        Atspi.Text.set_caret_offset(node, int(sys.argv[4]))
        time.sleep(0.3)
        print('done')
    elif command == 'select':
        focus(node)
        start, end = int(sys.argv[4]), int(sys.argv[5])
        if Atspi.Text.get_n_selections(node) > 0:
            Atspi.Text.set_selection(node, 0, start, end)
        else:
            Atspi.Text.add_selection(node, start, end)
        time.sleep(0.3)
        print('done')


main()
