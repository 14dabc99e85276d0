#!/usr/bin/python3
# Reads the application's accessibility tree as assistive technology does (appTree() in
# Desktop.h runs it):
#   apptree.py texts            every name and text under the application
#   apptree.py showing          "role|name" of every node that is showing
#   apptree.py press NAME ROLE  performs the first action of the control; prints pressed/missing
#   apptree.py focused-role PID the role of the first node that process PID says has the keyboard
#   apptree.py notice           the names shown in the notice window, one a line
#   apptree.py elements PID     every shown element of process PID: depth, role, name, states,
#                               extents, text, description, tab-separated
#   apptree.py focused PID      role and name of each shown element of process PID with keyboard
#                               focus, innermost last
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


def states(node):
    s = node.get_state_set()
    names = []
    for state, name in ((Atspi.StateType.FOCUSED, "focused"), (Atspi.StateType.ENABLED, "enabled"),
                        (Atspi.StateType.CHECKED, "checked"), (Atspi.StateType.FOCUSABLE, "focusable"),
                        (Atspi.StateType.SHOWING, "showing"), (Atspi.StateType.ACTIVE, "active")):
        if s.contains(state):
            names.append(name)
    return names


def elements(node, depth, out):
    """The windows (depth 1) and what they show below them."""
    if node is None or depth > 60:
        return
    try:
        st = states(node)
        if depth > 1 and "showing" not in st:
            return
        box = ""
        component = node.get_component_iface()
        if component is not None:
            r = Atspi.Component.get_extents(component, Atspi.CoordType.SCREEN)
            box = "%d,%d,%d,%d" % (r.x, r.y, r.width, r.height)
        text = ""
        iface = node.get_text_iface()
        if iface is not None:
            text = Atspi.Text.get_text(iface, 0, -1) or ""
        out.append((depth, node.get_role_name(), node.get_name() or "", st, box, text, node.get_description() or ""))
    except Exception:
        return
    for i in range(node.get_child_count()):
        try:
            elements(node.get_child_at_index(i), depth + 1, out)
        except Exception:
            pass


def clean(text):
    return text.replace("\t", " ").replace("\n", " ")


def process(pid):
    nodes = []
    for app in applications(lambda a: a.get_process_id() == pid):
        elements(app, 0, nodes)
        break
    return nodes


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
    elif command == "focused-role":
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
    elif command == "elements":
        for depth, role, name, st, box, text, description in process(int(sys.argv[2])):
            print("\t".join([str(depth), role, clean(name), ",".join(st), box, clean(text), clean(description)]))
    elif command == "focused":
        for depth, role, name, st, box, text, _ in process(int(sys.argv[2])):
            if "focused" in st:
                print("%s\t%s" % (role, clean(name)))
    else:
        return 2
    return 0


sys.exit(main())
