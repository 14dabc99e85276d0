#pragma once

// What the in-place tests do in the desktop session: the application started against the relay
// stand-in with an in-place hot key, a window whose focused widget is read, and the result panel
// found on the real X server.

#include "../box-e2e/Session.h"

namespace corvane::test::inplace {

using namespace corvane::test::box;

inline const QString hotKey = QStringLiteral("ctrl+alt+y");
inline const QString hotKeyText = QStringLiteral("Ctrl+Alt+Y");

inline QString mine(const QString& file)
{
    return QStringLiteral(CORVANE_SOURCE_DIR "/tests/inplace-e2e/") + file;
}

// The visible result panel, empty when it is not shown.
inline QString resultWindow()
{
    return xdotool({"search", "--onlyvisible", "--name", "^Corvane Result$"}).section(u'\n', 0, 0);
}

// The visible one-line notice, empty when none is shown.
inline QString noticeWindow()
{
    return xdotool({"search", "--onlyvisible", "--name", "^Corvane Notice$"}).section(u'\n', 0, 0);
}

// Waits for the notice and keeps a picture of it; false when none came.
inline bool noticed(const QString& name)
{
    QString window;
    if (!waitFor([&] { return !(window = noticeWindow()).isEmpty(); }, 10000))
        return false;
    // Past its fade-in.
    QThread::msleep(400);
    run(QStringLiteral("import"), {"-window", window, artifacts() + "/" + name + ".png"}, 15000);
    return true;
}

inline bool resultHidden()
{
    return waitFor([] { return resultWindow().isEmpty(); }, 10000);
}

inline void shotOf(const QString& window, const QString& name)
{
    if (!window.isEmpty())
        run(QStringLiteral("import"), {"-window", window, artifacts() + "/" + name + ".png"}, 15000);
}

// Presses the application's accessible control named `name` with `role` (an AT-SPI role name).
inline bool pressAccessible(const QString& name, const QString& role)
{
    static const char* script = R"(
import gi, sys
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
name, role = sys.argv[1], sys.argv[2]
def walk(node, depth):
    if node is None or depth > 40: return None
    try:
        if node.get_name() == name and node.get_role_name() == role: return node
    except Exception: return None
    for i in range(node.get_child_count()):
        try: found = walk(node.get_child_at_index(i), depth + 1)
        except Exception: found = None
        if found is not None: return found
    return None
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() in ('corvane', 'Corvane'):
        node = walk(app, 0)
        if node is not None:
            node.get_action_iface().do_action(0)
            print('pressed')
            sys.exit(0)
print('missing')
)";
    return run(QStringLiteral("/usr/bin/python3"), {"-c", script, name, role}, 15000).trimmed() == "pressed";
}

inline bool pressAccessible(const QString& name)
{
    return pressAccessible(name, QStringLiteral("push button"));
}

// The role of the widget that process `pid` says has the keyboard, empty when none.
inline QString focusedRole(qint64 pid)
{
    static const char* script = R"(
import gi, sys
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
def walk(node, depth):
    if node is None or depth > 40: return None
    try:
        if node.get_state_set().contains(Atspi.StateType.FOCUSED): return node.get_role_name()
    except Exception: return None
    for i in range(node.get_child_count()):
        try: found = walk(node.get_child_at_index(i), depth + 1)
        except Exception: found = None
        if found: return found
    return None
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    try:
        if app is not None and app.get_process_id() == int(sys.argv[1]):
            print(walk(app, 0) or '')
    except Exception: pass
)";
    return run(QStringLiteral("/usr/bin/python3"), {"-c", script, QString::number(pid)}, 15000).trimmed();
}

// The GTK window of subject.py: an editable field, a password field, read-only text or a
// focusable drawing that copies a text on Ctrl+C.
class Subject : public e2e::GtkWindow {
public:
    explicit Subject(const QStringList& arguments)
        : GtkWindow(mine("subject.py"), arguments, QStringLiteral("Subject"))
    {
        // A user presses the hot key once the field has the keyboard.
        EXPECT_TRUE(waitFor([&] { return focusedRole(pid()) != ""; }, 10000))
            << "the widget's focus never reached the accessibility bus";
    }
};

inline QJsonObject settings(const QJsonObject& extra = {})
{
    QJsonObject out{{"firstRunSeen", true}, {"shortcut.inPlace", hotKeyText}, {"reading", "fr"}, {"target", "es"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

// Presses the in-place hot key with the pointer at `pointer` and waits for the result panel.
inline QString press(QPoint pointer = {600, 500})
{
    xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
    xdotool({"key", "--clearmodifiers", hotKey});
    QString window;
    waitFor([&] { return !(window = resultWindow()).isEmpty(); }, 10000);
    // Keys go to the panel once it holds the keyboard.
    if (!window.isEmpty())
        waitFor([&] { return xdotool({"getactivewindow"}) == window; }, 5000);
    return window;
}

// Every node of the application's tree that is showing: "role|name" per line.
inline QString showing()
{
    static const char* script = R"(
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
def walk(node, depth):
    if node is None or depth > 40: return
    try:
        states = node.get_state_set()
        if states.contains(Atspi.StateType.SHOWING):
            print(node.get_role_name() + '|' + (node.get_name() or ''))
    except Exception: pass
    for i in range(node.get_child_count()):
        try: walk(node.get_child_at_index(i), depth + 1)
        except Exception: pass
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() in ('corvane', 'Corvane'):
        walk(app, 0)
)";
    return run(QStringLiteral("/usr/bin/python3"), {"-c", script}, 15000);
}

// The lines of the notice as assistive technology reads them while it is on the screen.
inline QStringList noticeLines()
{
    static const char* script = R"(
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
def lines(node, depth):
    if node is None or depth > 20: return
    try:
        if node.get_state_set().contains(Atspi.StateType.SHOWING) and node.get_name():
            print(node.get_name())
    except Exception: pass
    for i in range(node.get_child_count()):
        try: lines(node.get_child_at_index(i), depth + 1)
        except Exception: pass
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is None or app.get_name() not in ('corvane', 'Corvane'): continue
    for j in range(app.get_child_count()):
        window = app.get_child_at_index(j)
        try:
            if window.get_name() == 'Corvane Notice' and window.get_state_set().contains(Atspi.StateType.SHOWING):
                for k in range(window.get_child_count()): lines(window.get_child_at_index(k), 0)
        except Exception: pass
)";
    return run(QStringLiteral("/usr/bin/python3"), {"-c", script}, 15000).split(u'\n', Qt::SkipEmptyParts);
}

inline bool saysSomewhere(const QString& text, int ms = 10000)
{
    return waitFor([&] { return accessibleTexts().contains(text); }, ms);
}

} // namespace corvane::test::inplace
