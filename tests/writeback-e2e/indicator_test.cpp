// The in-place notice on the session's X server: how it looks in light and dark, that clicks go
// through it to the window beneath, and that a second notice keeps its full life.

#include "AppProcess.h"
#include "FakePlatform.h"
#include "Indicator.h"
#include "Look.h"
#include "Platform/Linux/LinuxAnnouncer.h"
#include "Platform/Linux/LinuxWorkspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QQuickView>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::platform;
using namespace corvane::test;

namespace {

QString xdotool(const QStringList& arguments)
{
    return run(QStringLiteral("xdotool"), arguments, 10000).trimmed();
}

QString artifacts()
{
    const QString dir = QDir::cleanPath(QStringLiteral(CORVANE_STAGE_DIR "/../artifacts"));
    QDir().mkpath(dir);
    return dir;
}

// The notice's window as the X server maps it; empty while it is not on the screen.
QString noticeWindow()
{
    return xdotool({"search", "--onlyvisible", "--name", "^Corvane Notice$"}).section(u'\n', 0, 0);
}

QRect geometry(const QString& window)
{
    const QString out = xdotool({"getwindowgeometry", "--shell", window});
    auto value = [&](const char* key) {
        const auto m = QRegularExpression(QStringLiteral("%1=(-?\\d+)").arg(key)).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
}

class Beneath {
public:
    Beneath()
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(CORVANE_SOURCE_DIR "/tests/writeback-e2e/beneath.py")});
        EXPECT_TRUE(runUntil([&] { return drain(), ready_; }, 15000)) << "the GTK window did not start";
        window_ = xdotool({"search", "--sync", "--onlyvisible", "--name", "^corvane-beneath$"}).section(u'\n', 0, 0);
        xdotool({"windowactivate", "--sync", window_});
    }
    ~Beneath()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }
    QStringList clicks() { return drain(), clicks_; }
    QString window() const { return window_; }

private:
    void drain()
    {
        process_.waitForReadyRead(10);
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            if (line == "READY")
                ready_ = true;
            else if (line.startsWith("CLICK"))
                clicks_ << line;
        }
    }
    QProcess process_;
    QString window_;
    bool ready_ = false;
    QStringList clicks_;
};

class NoticeOnTheDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        workspace = new LinuxWorkspace;
        announcer = new LinuxAnnouncer;
        Workspace::install(workspace);
        Announcer::install(announcer);
        // The mark from the source tree, as the staged bundle carries it.
        bundle.resources = QStringLiteral(CORVANE_SOURCE_DIR "/App/Resources");
        Bundle::install(&bundle);
    }
    static void TearDownTestSuite()
    {
        Bundle::install(nullptr);
        Announcer::install(nullptr);
        Workspace::install(nullptr);
        delete announcer;
        delete workspace;
    }
    static inline LinuxWorkspace* workspace = nullptr;
    static inline LinuxAnnouncer* announcer = nullptr;
    static inline FakeBundle bundle;
};

} // namespace

// Light and dark: the card sits at the bottom centre, 24 above the work area, and is drawn in
// the palette of the appearance. The screenshots go to the artifacts folder.
TEST_F(NoticeOnTheDesktop, BottomCentreInLightAndDark)
{
    Indicator indicator;
    for (const bool dark : {false, true}) {
        Look::shared().setDark(dark);
        indicator.show(QStringLiteral("The answer is on the clipboard."), false, false);
        ASSERT_TRUE(runUntil([&] { return !noticeWindow().isEmpty(); }, 5000));
        runUntil([] { return false; }, 300);
        const QString window = noticeWindow();
        const QRect frame = geometry(window);
        const QRectF visible = workspace->screens().first().visibleFrame;
        EXPECT_NEAR(frame.center().x(), visible.center().x(), 1.5);
        const QPointF bottom = workspace->native(QPointF(0, visible.top()));
        EXPECT_NEAR(bottom.y() - (frame.y() + frame.height()), 24, 1.5);

        const QString file = artifacts() + (dark ? "/notice-dark.png" : "/notice-light.png");
        run(QStringLiteral("import"), {"-window", "root", "-crop",
            QStringLiteral("%1x%2+%3+%4").arg(frame.width()).arg(frame.height()).arg(frame.x()).arg(frame.y()), file},
            15000);
        const QImage shot(file);
        ASSERT_FALSE(shot.isNull());
        // The middle of the top rim is the card's surface colour, not what lies beneath.
        const QColor surface = Look::shared().surface();
        const QColor seen = shot.pixelColor(shot.width() / 2, 3);
        EXPECT_LE(std::abs(seen.red() - surface.red()) + std::abs(seen.green() - surface.green())
                + std::abs(seen.blue() - surface.blue()), 12)
            << (dark ? "dark " : "light ") << seen.name().toStdString();
        indicator.hide();
        ASSERT_TRUE(runUntil([&] { return noticeWindow().isEmpty(); }, 3000));
    }
    Look::shared().setDark(false);
}

// A click on the notice lands in the window beneath, which keeps the keyboard.
TEST_F(NoticeOnTheDesktop, ClicksGoThroughToTheWindowBeneath)
{
    Beneath beneath;
    ASSERT_FALSE(beneath.window().isEmpty());
    Indicator indicator;
    indicator.show(QStringLiteral("Select some text first."), false, false);
    ASSERT_TRUE(runUntil([&] { return !noticeWindow().isEmpty(); }, 5000));
    const QRect frame = geometry(noticeWindow());
    xdotool({"mousemove", "--sync", QString::number(frame.center().x()), QString::number(frame.center().y())});
    xdotool({"click", "1"});
    ASSERT_TRUE(runUntil([&] { return !beneath.clicks().isEmpty(); }, 5000)) << "the click did not reach the window";
    EXPECT_EQ(beneath.clicks().first(), QStringLiteral("CLICK %1 %2").arg(frame.center().x()).arg(frame.center().y()));
    EXPECT_EQ(xdotool({"getactivewindow"}), beneath.window());
    EXPECT_FALSE(noticeWindow().isEmpty());
}

// Two notices a second apart: the second is on the screen for its own full 3 s.
TEST_F(NoticeOnTheDesktop, SecondNoticeKeepsItsFullLife)
{
    Indicator indicator;
    indicator.show(QStringLiteral("first"), false, false);
    ASSERT_TRUE(runUntil([&] { return !noticeWindow().isEmpty(); }, 5000));
    runUntil([] { return false; }, 1000);
    QElapsedTimer clock;
    indicator.show(QStringLiteral("second"), false, false);
    clock.start();
    ASSERT_TRUE(runUntil([&] { return noticeWindow().isEmpty(); }, 8000));
    EXPECT_GE(clock.elapsed(), 3000);
}
