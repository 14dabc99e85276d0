// The menu-bar item as a tray icon: drawn in the panel's text colour on light and dark panels,
// its menu on a left click, and the menu still reachable on a desktop without a tray.

#include "Session.h"
#include "TrayHost.h"

using namespace corvane::test;
using namespace corvane::test::box;

namespace {

// Visible windows of the application that are not the box: its menu, its settings.
QStringList visibleWindows()
{
    return xdotool({"search", "--onlyvisible", "--class", "corvane"}).split(u'\n', Qt::SkipEmptyParts);
}

class Tray : public ::testing::Test {
protected:
    void SetUp() override
    {
        requireDesktop();
        ASSERT_FALSE(busNameOwned(busName)) << "another copy is already running in this session";
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
    }
    RelayStandIn relay;
};

} // namespace

// On a light and on a dark panel the mark takes the panel's text colour; a left click opens the menu.
TEST_F(Tray, MarkInThePanelsTextColourAndLeftClickOpensTheMenu)
{
    struct Case {
        const char* name;
        unsigned long background, text;
    };
    const Case cases[] = {
        {"light", 0xF0F0F0, 0x202020},
        {"dark", 0x1E1E1E, 0xF2F2F2},
    };
    for (const Case& c : cases) {
        TrayHost host(c.background, c.text);
        Started app(relay);
        ASSERT_TRUE(waitFor([&] { return host.docked(); }, 10000)) << c.name << ": the icon did not dock";
        const QString image = artifacts() + QStringLiteral("/tray-%1-panel-e2e.png").arg(c.name);
        QImage shot;
        const QColor ink((c.text >> 16) & 0xff, (c.text >> 8) & 0xff, c.text & 0xff);
        // The icon draws after docking: poll the panel until the mark shows.
        EXPECT_TRUE(waitFor([&] {
            shot = host.shot(image);
            return !shot.isNull() && inked(shot, ink) > 20;
        }, 10000)) << c.name << ": the mark is not drawn in the panel's text colour";

        const QStringList before = visibleWindows();
        xdotool({"mousemove", "1816", "16"});
        xdotool({"click", "1"});
        EXPECT_TRUE(waitFor([&] { return visibleWindows().size() > before.size(); }, 5000)) << c.name << ": no menu";
        xdotool({"key", "Escape"});
    }
}

// Without a tray, starting the application again opens its settings and its menu at the pointer.
TEST_F(Tray, WithoutATraySecondStartOpensSettingsAndTheMenu)
{
    Started app(relay);
    const QStringList before = visibleWindows();
    AppProcess second(app.app().configHome());
    for (const char* key : {"GSETTINGS_BACKEND", "CORVANE_INFO"})
        second.environment().insert(key, app.app().environment().value(key));
    second.start();
    ASSERT_TRUE(second.waitForExit(15000));
    EXPECT_TRUE(waitFor([] { return !windowsNamed(QStringLiteral("Corvane Settings")).isEmpty(); }, 10000))
        << "no settings window";
    // The settings window and the menu.
    EXPECT_TRUE(waitFor([&] { return visibleWindows().size() >= before.size() + 2; }, 10000))
        << visibleWindows().join(u' ').toStdString();
    xdotool({"key", "Escape"});
}
