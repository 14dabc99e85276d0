#!/usr/bin/python3
# Reads the application's accessibility tree as assistive technology does (appTree() in
# Desktop.h runs it):
#   apptree.py texts            every name and text under the application
#   apptree.py showing          "role|name" of every node that is showing
#   apptree.py press NAME ROLE  performs the first action of the control; prints pressed/missing
#   apptree.py focused PID      the role of the node that process PID says has the keyboard
#   apptree.py notice           the names shown in the notice window, one a line
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)


def applications(match):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and match(app):
                yield app
        except Exception:
            pass


def ours(app):
    return app.get_name() in ("corvane", "Corvane")


def walk(node, visit, depth=0, deepest=40):
    """Calls `visit` on every node down to `deepest`; stops at the first answer, and below a node
    that fails."""
    if node is None or depth > deepest:
        return None
    try:
        found = visit(node)
        if found is not None:
            return found
    except Exception:
        return None
    for i in range(node.get_child_count()):
        try:
            found = walk(node.get_child_at_index(i), visit, depth + 1, deepest)
        except Exception:
            found = None
        if found is not None:
            return found
    return None


def printing(visit):
    """A visitor that prints and goes on below a node that fails."""

    def guarded(node):
        try:
            visit(node)
        except Exception:
            pass

    return guarded


@printing
def texts(node):
    name = node.get_name()
    if name:
        print(name)
    text = node.get_text_iface()
    if text is not None:
        print(Atspi.Text.get_text(text, 0, -1))


@printing
def showing(node):
    if node.get_state_set().contains(Atspi.StateType.SHOWING):
        print(node.get_role_name() + "|" + (node.get_name() or ""))


@printing
def notice_line(node):
    if node.get_state_set().contains(Atspi.StateType.SHOWING) and node.get_name():
        print(node.get_name())


def main():
    command = sys.argv[1]
    if command == "texts":
        for app in applications(ours):
            walk(app, texts)
    elif command == "showing":
        for app in applications(ours):
            walk(app, showing)
    elif command == "press":
        name, role = sys.argv[2], sys.argv[3]
        for app in applications(ours):
            node = walk(app, lambda n: n if n.get_name() == name and n.get_role_name() == role else None)
            if node is not None:
                node.get_action_iface().do_action(0)
                print("pressed")
                return 0
        print("missing")
    elif command == "focused":
        pid = int(sys.argv[2])
        for app in applications(lambda a: a.get_process_id() == pid):
            print(walk(app, lambda n: n.get_role_name() if n.get_state_set().contains(Atspi.StateType.FOCUSED) else None) or "")
    elif command == "notice":
        for app in applications(ours):
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                try:
                    if window.get_name() == "Corvane Notice" and window.get_state_set().contains(Atspi.StateType.SHOWING):
                        for k in range(window.get_child_count()):
                            walk(window.get_child_at_index(k), notice_line, 0, 20)
                except Exception:
                    pass
    else:
        return 2
    return 0


sys.exit(main())
