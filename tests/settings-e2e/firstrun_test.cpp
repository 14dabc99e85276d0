#include "Desk.h"
#include "Settings.h"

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

        // Neither the button nor Return finishes before a target is chosen; the window says why.
        xdotool({"windowactivate", "--sync", Desk::xwindow("Corvane")});
        ASSERT_TRUE(desk.click("Corvane", "Done"));
        xdotool({"key", "Return"});
        QThread::msleep(1000);
        EXPECT_FALSE(desk.defaults().value("firstRunSeen").toBool()) << "done before a target was chosen";
        EXPECT_FALSE(Desk::xwindow("Corvane").isEmpty());
        shown = desk.await("Corvane", "Choose the language to translate into first.");
        EXPECT_FALSE(shown.isEmpty()) << "the window does not say what is missing";
        Desk::shot("Corvane", "first-run-missing");

        // Chosen with the keyboard, the picker shows the stored language.
        ASSERT_TRUE(desk.click("Corvane", "Translate into"));
        QThread::msleep(500);
        xdotool({"key", "Down", "Down", "Down", "Return"});
        ASSERT_TRUE(waitFor([&] { return !desk.defaults().value("target").toString().isEmpty(); }, 10000));
        const QString name = corvane::Languages::name(desk.defaults().value("target").toString());
        EXPECT_NE(name, "English");
        shown = desk.await("Corvane", name, 5000);
        EXPECT_FALSE(shown.isEmpty()) << "the picker does not show " << name.toStdString() << ": "
                                      << texts(window(desk.pid(), "Corvane")).toStdString();
        EXPECT_FALSE(named(window(desk.pid(), "Corvane"), "English")) << "the picker shows English";
        Desk::shot("Corvane", "first-run-chosen");
        ASSERT_TRUE(desk.click("Corvane", "Done"));
        EXPECT_TRUE(waitFor([&] { return desk.defaults().value("firstRunSeen").toBool(); }, 10000));
        EXPECT_TRUE(waitFor([] { return Desk::xwindow("Corvane").isEmpty(); }, 10000)) << "the window stayed";
    }
}

// A settings file that does not parse is kept beside, whole, under a name that says so; the
// application starts on the defaults (so the first-run window shows) and writes a new file.
TEST(FirstRun, UnreadableSettingsAreKeptAsideAndTheDefaultsUsed)
{
    RelayStandIn relay;
    relay.answer("/v1/status", knownStatus());
    Desk::Options options;
    options.arguments = {};
    options.rawDefaults = R"({"firstRunSeen": true, "target": "de",})";
    Desk desk(relay, options);
    EXPECT_FALSE(desk.await("Corvane", "Done").isEmpty()) << "no first-run window";
    EXPECT_EQ(slurp(desk.defaultsPath() + ".unreadable"), options.rawDefaults);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(desk.defaultsPath()); }, 10000));
    QJsonParseError error{};
    QJsonDocument::fromJson(slurp(desk.defaultsPath()), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_FALSE(desk.defaults().contains("target"));
}
