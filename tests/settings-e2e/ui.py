#!/usr/bin/python3
# Reads the application's windows over the accessibility bus, as assistive technology does.
#   ui.py PID tree              every shown element: depth, role, name, states, extents, text,
#                               description
#   ui.py PID focused           role and name of the element with keyboard focus
import sys
import warnings

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi

warnings.simplefilter('ignore', DeprecationWarning)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def states(node):
    s = node.get_state_set()
    names = []
    for state, name in ((Atspi.StateType.FOCUSED, 'focused'), (Atspi.StateType.ENABLED, 'enabled'),
                        (Atspi.StateType.CHECKED, 'checked'), (Atspi.StateType.FOCUSABLE, 'focusable'),
                        (Atspi.StateType.SHOWING, 'showing'), (Atspi.StateType.ACTIVE, 'active')):
        if s.contains(state):
            names.append(name)
    return names


def walk(node, depth, out):
    if node is None or depth > 60:
        return
    try:
        st = states(node)
        if depth > 1 and 'showing' not in st:
            return
        role = node.get_role_name()
        name = node.get_name() or ''
        box = ''
        component = node.get_component_iface()
        if component is not None:
            r = Atspi.Component.get_extents(component, Atspi.CoordType.SCREEN)
            box = '%d,%d,%d,%d' % (r.x, r.y, r.width, r.height)
        text = ''
        iface = node.get_text_iface()
        if iface is not None:
            text = Atspi.Text.get_text(iface, 0, -1) or ''
        out.append((depth, role, name, st, box, text, node.get_description() or ''))
    except Exception:
        return
    for i in range(node.get_child_count()):
        try:
            walk(node.get_child_at_index(i), depth + 1, out)
        except Exception:
            pass


def clean(text):
    return text.replace('\t', ' ').replace('\n', ' ')


def main():
    pid = int(sys.argv[1])
    command = sys.argv[2]
    app = application(pid)
    if app is None:
        print('NOAPP')
        return 1
    nodes = []
    walk(app, 0, nodes)
    if command == 'tree':
        for depth, role, name, st, box, text, description in nodes:
            print('\t'.join([str(depth), role, clean(name), ','.join(st), box, clean(text), clean(description)]))
        return 0
    if command == 'focused':
        for depth, role, name, st, box, text, _ in nodes:
            if 'focused' in st:
                print('%s\t%s' % (role, clean(name)))
        return 0
    return 2


sys.exit(main())
