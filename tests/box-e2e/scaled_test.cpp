#include "Session.h"

using namespace corvane::test;
using namespace corvane::test::box;

namespace {

// The desktop's resources for as long as this lives (Xft.dpi as GNOME sets it at 200 %).
class Resources {
public:
    explicit Resources(const QString& lines)
    {
        if (lines.isEmpty())
            return;
        QProcess xrdb;
        xrdb.start(QStringLiteral("xrdb"), {"-merge"});
        xrdb.waitForStarted(5000);
        xrdb.write(lines.toUtf8());
        xrdb.closeWriteChannel();
        xrdb.waitForFinished(5000);
        set_ = true;
    }
    ~Resources()
    {
        if (set_)
            run("xrdb", {"-remove"});
    }

private:
    bool set_ = false;
};

} // namespace

// On a screen scaled to 2x the box lands where it does on a plain screen, in the scaled units:
// centred, a quarter down, wholly inside the 1920x1080 screen (960x540 logical).
TEST(ScaledScreen, BoxSitsInsideTheScreenAtItsPlace)
{
    requireDesktop();
    ASSERT_FALSE(busNameOwned(busName));
    struct Case {
        const char* name;
        QMap<QString, QString> environment;
        QString resources;
    };
    const Case cases[] = {
        {"QT_SCALE_FACTOR=2", {{"QT_SCALE_FACTOR", "2"}}, {}},
        {"Xft.dpi 192", {}, QStringLiteral("Xft.dpi: 192\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RelayStandIn relay;
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
        Resources resources(c.resources);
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
        shot(QStringLiteral("box-scaled-%1").arg(c.resources.isEmpty() ? "factor" : "dpi"));
        xdotool({"key", "Escape"});
        EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 10000));
    }
}
