#include "Session.h"

using namespace corvane::test;
using namespace corvane::test::box;

namespace {

// Opens the box with the pointer at `pointer` on a screen scaled each way, and expects it at
// `topLeft` wholly inside `monitor` (all in physical pixels).
void expectBoxAt(QPoint pointer, QPoint topLeft, QRect monitor, const char* shotName = nullptr)
{
    for (const e2e::Scaled& c : e2e::scaledScreens) {
        SCOPED_TRACE(c.name);
        RelayStandIn relay;
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
        e2e::Resources resources(c.resources);
        Field field("x");
        Started app(relay, {{"firstRunSeen", true}}, false, c.environment);
        xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
        xdotool({"key", "ctrl+alt+space"});
        QString window;
        ASSERT_TRUE(waitFor([&] { return !(window = boxWindow()).isEmpty(); }, 10000));
        QRect frame;
        EXPECT_TRUE(waitFor([&] { frame = geometry(window); return frame.topLeft() == topLeft; }, 3000))
            << frame.x() << "," << frame.y();
        EXPECT_EQ(frame.width(), 1120);
        EXPECT_TRUE(monitor.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                             << frame.height();
        if (shotName)
            shot(QStringLiteral("%1-%2").arg(QLatin1String(shotName), QLatin1String(c.how)));
        xdotool({"key", "Escape"});
        EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 10000));
    }
}

// Two monitors side by side on the one X screen: a wide left one and a narrow right one that is
// primary. Undone afterwards, since later tests in the session expect the plain screen.
class SplitScreen {
public:
    SplitScreen()
    {
        run("xrandr", {"--setmonitor", "*R", "640/169x1080/286+1280+0", "none"});
        run("xrandr", {"--setmonitor", "L", "1280/338x1080/286+0+0", "screen"});
    }
    ~SplitScreen()
    {
        run("xrandr", {"--delmonitor", "L"});
        run("xrandr", {"--delmonitor", "R"});
    }
};

} // namespace

// On a screen scaled to 2x the box lands where it does on a plain screen, in the scaled units:
// centred, a quarter down, wholly inside the 1920x1080 screen (960x540 logical).
TEST(ScaledScreen, BoxSitsInsideTheScreenAtItsPlace)
{
    requireDesktop();
    ASSERT_FALSE(busNameOwned(busName));
    // The pointer in the right half: physical 1400 is logical 700, still on the one screen.
    // In physical pixels: x = 2 * (480 - 280), y = 2 * 540 / 4.
    expectBoxAt({1400, 500}, {400, 270}, {0, 0, 1920, 1080}, "box-scaled");
}

// The pointer picks the monitor in scaled units too: at physical 1000 it is over the left monitor
// (logical 500 of its 640); read unscaled it would be over neither, sending the box to the
// primary one.
TEST(ScaledScreen, BoxOpensOnTheMonitorUnderThePointer)
{
    requireDesktop();
    ASSERT_FALSE(busNameOwned(busName));
    SplitScreen split;
    // x = 2 * (320 - 280), y = 2 * 540 / 4.
    expectBoxAt({1000, 500}, {80, 270}, {0, 0, 1280, 1080});
}
