// On a screen scaled to 2x the result panel keeps its place beside the pointer in logical units
// and stays wholly on the screen.

#include "Subject.h"

using namespace corvane::test;
using namespace corvane::test::inplace;

TEST(ScaledScreen, ResultPanelBesideThePointerInsideTheScreen)
{
    requireDesktop();
    ASSERT_FALSE(busNameOwned(busName));
    for (const e2e::Scaled& c : e2e::scaledScreens) {
        SCOPED_TRACE(c.name);
        RelayStandIn relay;
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
        relay.answer("/v1/write", streamed({"Hello world"}));
        e2e::Resources resources(c.resources);
        Subject subject({"entry", "Hallo Welt", "0", "10"});
        Started app(relay, settings(), false, c.environment);
        // Physical (1400, 200) is logical (700, 100) on a 960x540 screen: centred on the pointer
        // but 8 inside the right edge (x 512 at most), hanging 16 below it.
        const QString window = press({1400, 200});
        ASSERT_FALSE(window.isEmpty());
        QRect frame;
        EXPECT_TRUE(waitFor([&] { frame = geometry(window); return frame.topLeft() == QPoint(2 * 480, 2 * 116); }, 5000))
            << frame.x() << "," << frame.y();
        EXPECT_EQ(frame.width(), 2 * 440);
        EXPECT_TRUE(saysSomewhere("Hello world"));
        EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(frame)) << frame.x() << "," << frame.y() << " "
                                                              << frame.width() << "x" << frame.height();
        shotOf(window, QStringLiteral("inplace-scaled-%1").arg(c.how));
        xdotool({"key", "Escape"});
        EXPECT_TRUE(resultHidden());
    }
}
