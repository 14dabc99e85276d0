#include "Session.h"

using namespace corvane::test;
using namespace corvane::test::box;

// On a screen scaled to 2x the box lands where it does on a plain screen, in the scaled units:
// centred, a quarter down, wholly inside the 1920x1080 screen (960x540 logical).
TEST(ScaledScreen, BoxSitsInsideTheScreenAtItsPlace)
{
    requireDesktop();
    ASSERT_FALSE(busNameOwned(busName));
    for (const e2e::Scaled& c : e2e::scaledScreens) {
        SCOPED_TRACE(c.name);
        RelayStandIn relay;
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
        e2e::Resources resources(c.resources);
        Field field("x");
        Started app(relay, {{"firstRunSeen", true}}, false, c.environment);
        // The pointer in the right half: physical 1400 is logical 700, still on the one screen.
        xdotool({"mousemove", "1400", "500"});
        xdotool({"key", "ctrl+alt+space"});
        QString window;
        ASSERT_TRUE(waitFor([&] { return !(window = boxWindow()).isEmpty(); }, 10000));
        QRect frame;
        // In physical pixels: x = 2 * (480 - 280), y = 2 * 540 / 4, width 2 * 560.
        EXPECT_TRUE(waitFor([&] { frame = geometry(window); return frame.topLeft() == QPoint(400, 270); }, 3000))
            << frame.x() << "," << frame.y();
        EXPECT_EQ(frame.width(), 1120);
        EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(frame)) << frame.x() << "," << frame.y() << " "
                                                              << frame.width() << "x" << frame.height();
        shot(QStringLiteral("box-scaled-%1").arg(c.how));
        xdotool({"key", "Escape"});
        EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 10000));
    }
}
