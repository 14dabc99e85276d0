// Who has the keyboard after the compose box goes: the window it was opened over, unless the
// user chose another one meanwhile.

#include "Session.h"

using namespace corvane::test;
using namespace corvane::test::box;

namespace {

class BoxFocus : public ::testing::Test {
protected:
    void SetUp() override
    {
        requireDesktop();
        ASSERT_FALSE(busNameOwned(busName)) << "another copy is already running in this session";
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
    }
    QString openOver(Field& field)
    {
        field.focus();
        xdotool({"mousemove", "300", "300"});
        xdotool({"key", "ctrl+alt+space"});
        QString window;
        waitFor([&] { return !(window = boxWindow()).isEmpty() && xdotool({"getactivewindow"}) == window; }, 10000);
        return window;
    }
    // The keyboard stays with `field` for a second and what is typed lands there.
    void keyboardStaysWith(Field& field, Field& other, const char* name)
    {
        EXPECT_TRUE(waitFor([&] { return xdotool({"getactivewindow"}) == field.window(); }, 5000)) << name;
        QThread::msleep(1000);
        EXPECT_EQ(xdotool({"getactivewindow"}), field.window()) << name << ": the keyboard was taken back";
        xdotool({"type", "--delay", "20", "typed"});
        EXPECT_TRUE(waitFor([&] { return field.text().endsWith("typed"); }, 5000)) << name << ": " << field.text().toStdString();
        EXPECT_FALSE(other.text().contains("typed")) << name << ": " << other.text().toStdString();
    }

    RelayStandIn relay;
};

} // namespace

// Clicking another window, at once after opening or later, and a window that takes the keyboard
// on its own: the box closes and the keyboard stays where the user put it.
TEST_F(BoxFocus, AnotherWindowThatTookTheKeyboardKeepsIt)
{
    Field a("x", "Field A", {100, 600});
    Field b("y", "Field B", {700, 600});
    Started app(relay);

    struct Case {
        const char* name;
        int waitMs; // after the box took the keyboard
        bool click; // else B asks for the keyboard itself
    };
    const Case cases[] = {
        {"a click at once", 0, true},
        {"a click later", 1200, true},
        {"B activated", 300, false},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(openOver(a).isEmpty()) << c.name << ": the box did not open";
        QThread::msleep(c.waitMs);
        if (c.click) {
            const QRect frame = geometry(b.window());
            xdotool({"mousemove", QString::number(frame.center().x()), QString::number(frame.center().y())});
            xdotool({"click", "1"});
        } else {
            xdotool({"windowactivate", b.window()});
        }
        EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 5000)) << c.name << ": the box stayed open";
        keyboardStaysWith(b, a, c.name);
    }
}

// Escape gives the keyboard back to the window the box was opened over.
TEST_F(BoxFocus, EscapeHandsTheKeyboardBack)
{
    Field a("x", "Field A", {100, 600});
    Field b("y", "Field B", {700, 600});
    Started app(relay);
    ASSERT_FALSE(openOver(a).isEmpty());
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 5000));
    keyboardStaysWith(a, b, "escape");
}
