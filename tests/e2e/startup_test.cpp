#include "AppProcess.h"

#include "CorvaneConfig.h"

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
