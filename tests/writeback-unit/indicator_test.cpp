#include "FakePlatform.h"
#include "Indicator.h"
#include "Look.h"

#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Screen = platform::Workspace::Screen;

namespace {

class Notice : public ::testing::Test {
protected:
    void SetUp() override { qputenv("QT_QUICK_BACKEND", "software"); }
    FakePlatform fake;
    Indicator indicator;
    QQuickView& panel() { return indicator.panel(); }
    QString shownLine() { return panel().rootObject()->property("firstLine").toString(); }
};

} // namespace

// A second notice replaces the first at once and lives its own full 3 s.
TEST_F(Notice, SecondShowRestartsTheLife)
{
    indicator.show("first", false, false);
    EXPECT_TRUE(panel().isVisible());
    runUntil([] { return false; }, 1000);
    QElapsedTimer sinceSecond;
    indicator.show("second", false, false);
    sinceSecond.start();
    EXPECT_EQ(shownLine(), "second");
    // The first notice's timer comes and goes without taking the second one away.
    ASSERT_TRUE(runUntil([&] { return !panel().isVisible(); }, 6000));
    EXPECT_GE(sinceSecond.elapsed(), 3000 + 200);
    EXPECT_EQ(indicator.target(), 0);
}

// A notice just after a hide fades back in; that hide's order-out never happens.
TEST_F(Notice, ShowWhileFadingVoidsTheOrderOut)
{
    indicator.show("one", false, false);
    indicator.hide();
    EXPECT_EQ(indicator.target(), 0);
    runUntil([] { return false; }, 100);
    indicator.show("two", false, true);
    runUntil([] { return false; }, 500);
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(indicator.target(), 1);
    EXPECT_DOUBLE_EQ(panel().opacity(), 1.0);
    EXPECT_EQ(shownLine(), "two");
}

// With reduced motion the opacity jumps; the order-out still follows 0.2 s after the jump to 0.
TEST_F(Notice, ReducedMotionJumpsWithoutFading)
{
    fake.workspace.reduce = true;
    indicator.show("line", false, false);
    EXPECT_DOUBLE_EQ(panel().opacity(), 1.0);
    QElapsedTimer clock;
    indicator.hide();
    clock.start();
    EXPECT_DOUBLE_EQ(panel().opacity(), 0.0);
    EXPECT_TRUE(panel().isVisible());
    ASSERT_TRUE(runUntil([&] { return !panel().isVisible(); }, 2000));
    EXPECT_GE(clock.elapsed(), 200);
}

// Hiding with nothing shown only advances the turn.
TEST_F(Notice, HideWhileHiddenIsHarmless)
{
    indicator.hide();
    EXPECT_EQ(indicator.turn(), 1);
    runUntil([] { return false; }, 300);
    EXPECT_FALSE(panel().isVisible());
}

// Each line is spoken once, when it is shown; hiding speaks nothing.
TEST_F(Notice, EveryLineIsAnnouncedOnce)
{
    indicator.show("Copied.", false, false);
    indicator.show("Moved.", false, true);
    indicator.hide();
    EXPECT_EQ(fake.announcer.spoken, (QStringList{"Copied.", "Moved."}));
}

// The card is centred on the visible area of the main screen, 24 above its bottom: the screen
// holding most of the active window, else the primary one, else the first.
TEST(NoticePlacement, MainScreen)
{
    const QList<Screen> two = {
        {QRectF(0, 0, 1440, 900), QRectF(0, 40, 1440, 835)},
        {QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1050), true},
    };
    struct Case {
        const char* name;
        std::optional<QRectF> active;
        QPointF origin;
    } cases[] = {
        {"active on the first screen", QRectF(100, 100, 400, 300), {720 - 100, 40 + 24}},
        {"active on the second screen", QRectF(2000, 100, 400, 300), {1440 + 960 - 100, 24}},
        {"active across both, mostly on the first", QRectF(1000, 100, 600, 300), {720 - 100, 40 + 24}},
        {"active off every screen: the primary", QRectF(-900, -900, 100, 100), {1440 + 960 - 100, 24}},
        {"no active window: the primary", std::nullopt, {1440 + 960 - 100, 24}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Indicator::origin(two, QSizeF(200, 30), c.active), c.origin) << c.name;
    QList<Screen> none = two;
    for (Screen& s : none)
        s.main = false;
    EXPECT_EQ(Indicator::origin(none, QSizeF(200, 30), std::nullopt), QPointF(720 - 100, 40 + 24)) << "the first";
    EXPECT_FALSE(Indicator::origin({}, QSizeF(200, 30), std::nullopt));
}

// The notice goes to the main screen, the one holding the active window, wherever the pointer
// is; without an active window, to the primary screen.
TEST_F(Notice, OnTheScreenOfTheActiveWindowNotThePointers)
{
    fake.workspace.screenList = {
        {QRectF(0, 0, 1440, 900), QRectF(0, 40, 1440, 835), true},
        {QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1050)},
    };
    struct Case {
        const char* name;
        QPointF mouse;
        std::optional<QRectF> active;
        qreal centre; // x, in the window system's coordinates
        int bottom;   // y of the bottom edge, from the top
    };
    const Case cases[] = {
        {"active on the first, pointer on the second", {2000, 500}, QRectF(100, 100, 800, 600), 720, 900 - 40 - 24},
        {"active on the second, pointer on the first", {100, 100}, QRectF(1600, 200, 800, 600), 1440 + 960, 900 - 24},
        {"most of the active window on the second", {100, 100}, QRectF(1300, 200, 800, 600), 1440 + 960, 900 - 24},
        {"no active window: the primary", {2000, 500}, std::nullopt, 720, 900 - 40 - 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.workspace.mouse = c.mouse;
        fake.workspace.active = c.active;
        indicator.show("where", false, false);
        const QRect frame = panel().geometry();
        EXPECT_NEAR(frame.center().x(), c.centre, 1);
        EXPECT_EQ(frame.y() + frame.height(), c.bottom);
    }
}

// The window itself lands there, in the window system's coordinates (y down).
TEST_F(Notice, WindowLandsAtTheBottomCentre)
{
    fake.workspace.screenList = {{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)}};
    indicator.show("where", false, false);
    const QRect frame = panel().geometry();
    EXPECT_NEAR(frame.center().x(), 720, 1);
    EXPECT_EQ(900 - (frame.y() + frame.height()), 24);
}

// The card grows with its line, cut after the first line; gutter and border follow the tone.
TEST_F(Notice, SizeAndTones)
{
    indicator.show("short", false, false);
    const int shortWidth = panel().width();
    indicator.show("a much longer line than that", false, false);
    EXPECT_GT(panel().width(), shortWidth);
    indicator.show("short\nsecond line", false, false);
    EXPECT_EQ(panel().width(), shortWidth);
    EXPECT_EQ(shownLine(), "short");

    Look& look = Look::shared();
    for (const bool prompt : {false, true}) {
        indicator.show("tone", false, prompt);
        ASSERT_TRUE(runUntil([&] { return panel().isExposed(); }, 3000));
        const QImage image = panel().grabWindow();
        const int h = image.height();
        ASSERT_GT(h, 10);
        EXPECT_EQ(image.pixelColor(10, h / 2).rgb(), (prompt ? look.hunk().row : look.bar()).rgb()) << prompt;
        EXPECT_EQ(image.pixelColor(image.width() / 2, 0).rgb(), (prompt ? look.hunk().mark : look.edge()).rgb())
            << prompt;
        EXPECT_EQ(image.pixelColor(image.width() / 2, 3).rgb(), look.surface().rgb()) << prompt;
    }
}
