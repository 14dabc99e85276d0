#pragma once

// What the in-place tests do in the desktop session: the application started against the relay
// stand-in with an in-place hot key, a window whose focused widget is read, and the result panel
// found on the real X server.

#include "../box-e2e/Session.h"
#include "e2e/InPlaceAnswer.h"

namespace corvane::test::inplace {

using namespace corvane::test::box;
using e2e::answered;
using e2e::hotKey;
using e2e::hotKeyText;
using e2e::noticeWindow;
using e2e::replaced;
using e2e::resultWindow;

inline QString mine(const QString& file)
{
    return QStringLiteral(CORVANE_SOURCE_DIR "/tests/inplace-e2e/") + file;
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
    return e2e::appTree({"press", name, role}).trimmed() == "pressed";
}

inline bool pressAccessible(const QString& name)
{
    return pressAccessible(name, QStringLiteral("push button"));
}

// The role of the widget that process `pid` says has the keyboard, empty when none.
inline QString focusedRole(qint64 pid)
{
    return e2e::appTree({"focused-role", QString::number(pid)}).trimmed();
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
    return e2e::appTree({"showing"});
}

// The lines of the notice as assistive technology reads them while it is on the screen.
inline QStringList noticeLines()
{
    return e2e::appTree({"notice"}).split(u'\n', Qt::SkipEmptyParts);
}

inline bool saysSomewhere(const QString& text, int ms = 10000)
{
    return waitFor([&] { return accessibleTexts().contains(text); }, ms);
}

// The relay stand-in answering "Hello world" in two pieces `pause` ms apart, and no copy of the
// application already running in the session.
class Relayed : public ::testing::Test {
protected:
    explicit Relayed(int pause) : pause_(pause) {}
    void SetUp() override
    {
        requireDesktop();
        ASSERT_FALSE(busNameOwned(busName)) << "another copy is already running in this session";
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
        relay.answer("/v1/write", streamed({"Hello", " world"}, pause_));
    }
    std::string lastWrite() const
    {
        const auto all = writes(relay);
        return all.empty() ? std::string() : all.back().body;
    }

    RelayStandIn relay;

private:
    int pause_;
};

} // namespace corvane::test::inplace
