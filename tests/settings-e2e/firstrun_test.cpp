#include "Desk.h"

using namespace corvane::test;
using namespace corvane::test::settings;

// A fresh home with an English system: the first-run window shows, its done button waits for a
// target language, and once pressed the window goes for good.
TEST(FirstRun, ShowsOnAFreshHomeAndWaitsForATarget)
{
    RelayStandIn relay;
    relay.answer("/v1/status", knownStatus());
    Desk::Options options;
    options.defaults = {};
    options.arguments = {};
    options.ownHome = true;
    {
        Desk desk(relay, options);
        QList<Element> shown = desk.await("Corvane", "Done");
        ASSERT_FALSE(shown.isEmpty()) << "no first-run window";
        EXPECT_TRUE(named(shown, "Choose a language")) << texts(shown).toStdString();
        EXPECT_TRUE(named(shown, "Corvane lives in the tray.")) << texts(shown).toStdString();
        Desk::shot("Corvane", "first-run-fresh");

        // Neither the button nor Return finishes before a target is chosen.
        xdotool({"windowactivate", "--sync", Desk::xwindow("Corvane")});
        ASSERT_TRUE(desk.click("Corvane", "Done"));
        xdotool({"key", "Return"});
        QThread::msleep(1000);
        EXPECT_FALSE(desk.defaults().value("firstRunSeen").toBool()) << "done before a target was chosen";
        EXPECT_FALSE(Desk::xwindow("Corvane").isEmpty());

        ASSERT_TRUE(desk.click("Corvane", "Translate into"));
        ASSERT_TRUE(waitFor([&] { return desk.click("Corvane", "Deutsch"); }, 10000)) << "the language list did not open";
        ASSERT_TRUE(waitFor([&] { return desk.defaults().value("target").toString() == "de"; }, 10000));
        Desk::shot("Corvane", "first-run-chosen");
        ASSERT_TRUE(desk.click("Corvane", "Done"));
        EXPECT_TRUE(waitFor([&] { return desk.defaults().value("firstRunSeen").toBool(); }, 10000));
        EXPECT_TRUE(waitFor([] { return Desk::xwindow("Corvane").isEmpty(); }, 10000)) << "the window stayed";
    }
}
