#include "AppProcess.h"

#include "CorvaneConfig.h"
#include "XGrab.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

#include <gtest/gtest.h>

using namespace corvane::test;

namespace {

const QString busName = QString::fromUtf8(corvane::config::bundleIdentifier);
const QString settingsTitle = QStringLiteral("Corvane Settings");

// The first copy, up and findable on the bus.
void startFirst(AppProcess& app, const QStringList& arguments = {})
{
    app.start(arguments);
    ASSERT_TRUE(waitUntil([] { return busNameOwned(busName); }, 10000)) << "the first copy never took its bus name";
    ASSERT_TRUE(app.running());
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(inDesktopSession()) << "run inside scripts/desktop-session";
        ASSERT_FALSE(busNameOwned(busName)) << "another copy is already running in this session";
    }
    void TearDown() override
    {
        waitUntil([] { return !busNameOwned(busName); }, 5000);
    }
};

} // namespace

TEST_F(Startup, SecondStartWakesTheFirstAndExits)
{
    AppProcess first;
    startFirst(first);
    EXPECT_TRUE(windowsNamed(settingsTitle).isEmpty());

    AppProcess second(first.configHome());
    QElapsedTimer clock;
    clock.start();
    second.start();
    // Two seconds of waiting plus a start-up; the bound leaves room for a loaded machine, the
    // figure itself is printed.
    ASSERT_TRUE(second.waitForExit(8000));
    std::printf("second start exited after %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    EXPECT_TRUE(waitUntil([] { return !windowsNamed(settingsTitle).isEmpty(); }, 5000))
        << "the first copy did not open its settings window";
    EXPECT_TRUE(first.running());
}

TEST_F(Startup, ShowsSettingsArgumentOpensTheWindow)
{
    AppProcess app;
    startFirst(app, {QStringLiteral("-showsSettings"), QStringLiteral("YES")});
    EXPECT_TRUE(waitUntil([] { return !windowsNamed(settingsTitle).isEmpty(); }, 5000));
}

TEST_F(Startup, CopyThatEndsWithinTheWaitLetsTheNewOneStart)
{
    auto first = std::make_unique<AppProcess>();
    startFirst(*first);
    AppProcess second(first->configHome());
    second.start();
    QThread::msleep(500);
    first->terminate();
    first.reset();

    // The new copy goes on starting and becomes the one others find.
    EXPECT_TRUE(waitUntil([] { return busNameOwned(busName); }, 5000));
    EXPECT_TRUE(second.running());
    EXPECT_FALSE(second.waitForExit(1000));
    EXPECT_TRUE(windowsNamed(settingsTitle).isEmpty());
}

// Two copies started at the same instant: the name is taken before anything else, so exactly one
// keeps running and the other hands over to it.
TEST_F(Startup, TwoCopiesStartedTogetherLeaveExactlyOne)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir config;
        AppProcess a(config.path()), b(config.path());
        a.start();
        b.start();
        // QProcess learns of an exit only while it waits for one.
        bool aEnded = false;
        ASSERT_TRUE(waitUntil([&] { return (aEnded = a.waitForExit(20)) || b.waitForExit(20); }, 10000))
            << "both copies kept running";
        AppProcess& left = aEnded ? a : b;
        AppProcess& kept = aEnded ? b : a;
        EXPECT_EQ(left.exitCode(), 0);
        EXPECT_TRUE(kept.running());
        EXPECT_TRUE(busNameOwned(busName));
        EXPECT_FALSE(kept.waitForExit(300));
        kept.terminate();
        ASSERT_TRUE(waitUntil([] { return !busNameOwned(busName); }, 5000));
    }
}

// A Wayland session's variables beside an X display: the copy runs on X11 and grabs its hot key.
TEST_F(Startup, WaylandSessionRunsOnTheXDisplay)
{
    AppProcess app;
    app.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    app.environment().insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    app.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    startFirst(app);
    EXPECT_FALSE(app.waitForExit(500));
    // The compose box's key is ours: another client cannot grab it.
    EXPECT_TRUE(waitUntil([] { return !otherClientCanGrab(' ', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1); }, 5000))
        << "no hot key grabbed";
}

// An installation without its modules comes up, then names the missing file and ends, rather than
// failing later at a hot key.
TEST_F(Startup, MissingModuleIsNamedAndEndsTheProgram)
{
    const QFileInfo staged(AppProcess::executable());
    QTemporaryDir tree;
    ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("bin")));
    const QString copy = tree.path() + QStringLiteral("/bin/corvane");
    ASSERT_TRUE(QFile::copy(staged.filePath(), copy));
    ASSERT_TRUE(QFile::link(staged.dir().filePath(QStringLiteral("../share")), tree.path() + QStringLiteral("/share")));
    QTemporaryDir config;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    process.setProcessEnvironment(environment);
    process.start(copy, {QStringLiteral("-firstRunSeen"), QStringLiteral("YES")});
    ASSERT_TRUE(process.waitForFinished(20000)) << "the program kept running without its modules";
    EXPECT_EQ(process.exitCode(), 1);
    const QByteArray said = process.readAllStandardError();
    EXPECT_TRUE(said.contains("corvane-views.so is missing")) << said.toStdString();
}

TEST(StartupWithoutDisplay, SaysSoAndFails)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    QTemporaryDir config;
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    process.setProcessEnvironment(environment);
    process.start(AppProcess::executable(), {});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().contains("no X display"));
}
