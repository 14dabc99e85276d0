#include "Session.h"

#include <QImage>

using namespace corvane::test;
using namespace corvane::test::box;

namespace {

class ComposeBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        requireDesktop();
        ASSERT_FALSE(busNameOwned(busName)) << "another copy is already running in this session";
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
    }
    // Presses the hot key with the pointer at `pointer` and waits for the box.
    QString openBox(QPoint pointer = {1400, 500})
    {
        xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
        xdotool({"key", "ctrl+alt+space"});
        QString window;
        waitFor([&] { return !(window = boxWindow()).isEmpty(); }, 10000);
        // Typing goes to the box once it holds the keyboard.
        waitFor([&] { return xdotool({"getactivewindow"}) == window; }, 5000);
        return window;
    }
    bool boxHidden() { return waitFor([] { return boxWindow().isEmpty(); }, 10000); }

    RelayStandIn relay;
    TwoMonitors monitors;
};

} // namespace

TEST_F(ComposeBox, HotKeyShowsItOnThePointersMonitorAndReturnPastesTheAnswer)
{
    relay.answer("/v1/write", streamed({"Hello", " world"}, 300));
    Field field("earlier clipboard");
    Started app(relay);

    const QString window = openBox({1400, 500});
    ASSERT_FALSE(window.isEmpty()) << "the hot key did not show the box";
    // The right monitor: x 960..1920, so centred at 1440; its top quarter is 270 down.
    QRect frame;
    EXPECT_TRUE(waitFor([&] { frame = geometry(window); return frame.topLeft() == QPoint(960 + 480 - 280, 270); }, 3000))
        << frame.x() << "," << frame.y();
    EXPECT_EQ(frame.width(), 560);

    xdotool({"type", "--delay", "20", "Hallo Welt"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return !writes(relay).empty(); }, 10000));
    ASSERT_TRUE(boxHidden()) << "the box did not hide after the answer";
    EXPECT_TRUE(waitFor([&] { return field.text() == "Hello world"; }, 10000)) << field.text().toStdString();

    const auto request = writes(relay).front();
    EXPECT_NE(request.body.find(R"("text":"Hallo Welt")"), std::string::npos) << request.body;
    EXPECT_NE(request.body.find(R"("action":"translate")"), std::string::npos) << request.body;
    EXPECT_TRUE(waitFor([&] { return field.clipboard() == "earlier clipboard"; }, 5000))
        << field.clipboard().toStdString();

    // On the left monitor the next opening follows the pointer there.
    const QString again = openBox({300, 500});
    ASSERT_FALSE(again.isEmpty());
    EXPECT_TRUE(waitFor([&] { frame = geometry(again); return frame.topLeft() == QPoint(480 - 280, 270); }, 3000))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
}

// Monitors and work areas that change while the application runs move the next opening with them.
TEST_F(ComposeBox, PlacementFollowsDesktopChangesWhileRunning)
{
    Field field("x");
    Started app(relay);
    struct Case {
        const char* name;
        std::function<void()> change;
        QPoint topLeft;
    };
    const Case cases[] = {
        {"two halves", [] {}, {960 + 480 - 280, 270}},
        {"the right monitor narrowed",
            [] {
                run("xrandr", {"--delmonitor", "corvane-right"});
                run("xrandr", {"--delmonitor", "corvane-left"});
                run("xrandr", {"--setmonitor", "corvane-left", "1280/338x1080/286+0+0", "screen"});
                run("xrandr", {"--setmonitor", "corvane-right", "640/169x1080/286+1280+0", "none"});
            },
            {1280 + 320 - 280, 270}},
        {"work areas per monitor",
            [] {
                run("xprop", {"-root", "-format", "_GTK_WORKAREAS_D0", "32c", "-set", "_GTK_WORKAREAS_D0",
                    "0,100,1280,980,1280,200,640,880"});
            },
            {1280 + 320 - 280, 200 + 880 / 4}},
        {"work areas gone", [] { run("xprop", {"-root", "-remove", "_GTK_WORKAREAS_D0"}); }, {1280 + 320 - 280, 270}},
    };
    struct Cleanup {
        ~Cleanup() { run("xprop", {"-root", "-remove", "_GTK_WORKAREAS_D0"}); }
    } cleanup;
    for (const Case& c : cases) {
        c.change();
        const QString window = openBox({1400, 500});
        ASSERT_FALSE(window.isEmpty()) << c.name;
        QRect frame;
        EXPECT_TRUE(waitFor([&] { frame = geometry(window); return frame.topLeft() == c.topLeft; }, 3000))
            << c.name << ": " << frame.x() << "," << frame.y();
        xdotool({"key", "Escape"});
        ASSERT_TRUE(boxHidden()) << c.name;
    }
}

// Qt reports the keyboard lost by the last hiding only after a delay: opening again at once must
// neither close the box on that late report nor leave it without the keyboard.
TEST_F(ComposeBox, OpensAgainRightAfterEscape)
{
    relay.answer("/v1/write", streamed({"Reopened"}));
    Field field("x");
    Started app(relay);
    for (int round = 0; round < 16; ++round) {
        const QString window = openBox();
        ASSERT_FALSE(window.isEmpty()) << "round " << round;
        xdotool({"key", "Escape"});
        ASSERT_TRUE(boxHidden()) << "round " << round;
    }
    const QString window = openBox();
    ASSERT_FALSE(window.isEmpty());
    // Still open and holding the keyboard well after Qt's delayed report.
    waitFor([] { return false; }, 800);
    ASSERT_EQ(boxWindow(), window);
    xdotool({"type", "--delay", "20", "kept"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return !writes(relay).empty(); }, 10000));
    EXPECT_NE(writes(relay).front().body.find(R"("text":"kept")"), std::string::npos) << writes(relay).front().body;
}

TEST_F(ComposeBox, CommandReturnImproves)
{
    relay.answer("/v1/write", streamed({"Better text"}));
    Field field("x");
    Started app(relay);
    ASSERT_FALSE(openBox().isEmpty());
    xdotool({"type", "--delay", "20", "some text"});
    xdotool({"key", "ctrl+Return"});
    ASSERT_TRUE(waitFor([&] { return field.text() == "Better text"; }, 15000)) << field.text().toStdString();
    ASSERT_EQ(writes(relay).size(), 1u);
    EXPECT_NE(writes(relay).front().body.find(R"("action":"improve")"), std::string::npos);
}

TEST_F(ComposeBox, EscapeClosesAndKeepsTheDraftAndTheHotKeyToggles)
{
    relay.answer("/v1/write", streamed({"Draft kept"}));
    Field field("x");
    Started app(relay);
    ASSERT_FALSE(openBox().isEmpty());
    xdotool({"type", "--delay", "20", "Entwurf"});
    xdotool({"key", "Escape"});
    ASSERT_TRUE(boxHidden());
    EXPECT_TRUE(writes(relay).empty());

    // The hot key toggles: open, close, open.
    ASSERT_FALSE(openBox().isEmpty());
    xdotool({"key", "ctrl+alt+space"});
    ASSERT_TRUE(boxHidden()) << "the hot key did not close the box";
    ASSERT_FALSE(openBox().isEmpty());

    // The draft is still there: Return sends it as it was.
    xdotool({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return !writes(relay).empty(); }, 10000));
    EXPECT_NE(writes(relay).front().body.find(R"("text":"Entwurf")"), std::string::npos) << writes(relay).front().body;
    EXPECT_TRUE(waitFor([&] { return field.text() == "Draft kept"; }, 10000));
}

TEST_F(ComposeBox, TooLongShowsTheMessageWithItsNote)
{
    relay.answer("/v1/write", RelayStandIn::Answer{.status = 413, .body = R"({"error":"long","max":4000})"});
    Field field("x");
    Started app(relay);
    ASSERT_FALSE(openBox().isEmpty());
    xdotool({"type", "--delay", "10", "A text that the relay finds too long"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return !writes(relay).empty(); }, 10000));
    QString texts;
    EXPECT_TRUE(waitFor([&] {
        texts = accessibleTexts();
        return texts.contains("at most 4,000 characters") && texts.contains("Your text has 36 characters");
    }, 10000)) << texts.toStdString();
    EXPECT_FALSE(boxWindow().isEmpty()) << "a failure keeps the box open";
    EXPECT_TRUE(field.text().isEmpty());
    shot("box-failed-e2e");
}

TEST(ComposeBoxHotKey, TakenCombinationFallsBackToTheNextCandidate)
{
    requireDesktop();
    ASSERT_FALSE(busNameOwned(busName));
    RelayStandIn relay;
    relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});

    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start("/usr/bin/python3", {here("grab.py")});
    ASSERT_TRUE(other.waitForReadyRead(10000));
    ASSERT_EQ(other.readLine().trimmed(), "READY");

    {
        Field field("x");
        Started app(relay);
        EXPECT_EQ(app.defaults().value("shortcut.openBox").toString(), "Alt+Shift+Space");
        xdotool({"key", "alt+shift+space"});
        EXPECT_TRUE(waitFor([] { return !boxWindow().isEmpty(); }, 10000)) << "the second candidate does not open the box";
    }
    other.closeWriteChannel();
    other.waitForFinished(3000);
}

// Alt+Return breaks the draft's lines, and they reach the relay; a long draft keeps the box no
// taller than eight lines, scrolled to its end.
TEST_F(ComposeBox, AltReturnTypesAMultiLineDraft)
{
    relay.answer("/v1/write", streamed({"Three lines"}));
    Field field("x");
    Started app(relay);
    const QString window = openBox();
    ASSERT_FALSE(window.isEmpty());
    for (const char* line : {"first", "second", "third"}) {
        if (std::string(line) != "first")
            xdotool({"key", "alt+Return"});
        xdotool({"type", "--delay", "20", line});
    }
    shot("box-three-lines-e2e");
    // Shift+Return inserts nothing and sends nothing.
    xdotool({"key", "shift+Return"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return !writes(relay).empty(); }, 10000));
    EXPECT_NE(writes(relay).front().body.find(R"("text":"first\nsecond\nthird")"), std::string::npos)
        << writes(relay).front().body;
    EXPECT_TRUE(waitFor([&] { return field.text() == "Three lines"; }, 10000)) << field.text().toStdString();

    // Fifteen lines, only the last one long: the field scrolls to it, so its ink shows on the
    // right half of the draft row (above the footer), where the short lines leave none.
    const QString again = openBox();
    ASSERT_FALSE(again.isEmpty());
    for (int i = 1; i <= 14; ++i) {
        xdotool({"type", "--delay", "10", "x"});
        xdotool({"key", "alt+Return"});
    }
    xdotool({"type", "--delay", "10", "the last line, which is long"});
    QThread::msleep(500);
    const QString image = artifacts() + "/box-fifteen-lines-e2e.png";
    // From the screen, as the user sees it (a window's own pixels come out wrong for a
    // translucent window's visual).
    const QRect frame = geometry(again);
    run(QStringLiteral("import"), {"-window", "root", "-crop",
        QStringLiteral("%1x%2+%3+%4").arg(frame.width()).arg(frame.height()).arg(frame.x()).arg(frame.y()), image}, 15000);
    const QImage box(image);
    ASSERT_FALSE(box.isNull());
    const QColor row(0xFF, 0xE7, 0xE4); // the removed tone's light row
    int ink = 0;
    for (int y = 30; y < box.height() - 32; ++y)
        for (int x = 220; x < 520; ++x) {
            const QColor c = box.pixelColor(x, y);
            ink += std::abs(c.red() - row.red()) + std::abs(c.green() - row.green()) + std::abs(c.blue() - row.blue()) > 150;
        }
    EXPECT_GT(ink, 20) << "the last line is not in view";
    EXPECT_LT(box.height(), 8 * 17 + 120) << "the field grew past eight lines";
    // No compositor runs here: the rounded corners take the bars' colour, never black.
    EXPECT_EQ(box.pixelColor(0, 0), QColor(0xF1, 0xF3, 0xEF)) << box.pixelColor(0, 0).name().toStdString();
    EXPECT_EQ(box.pixelColor(box.width() - 1, box.height() - 1), QColor(0xF1, 0xF3, 0xEF));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(boxHidden());
}
