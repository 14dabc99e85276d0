#include "Desk.h"

using namespace corvane::test;
using namespace corvane::test::settings;

namespace {

struct Page {
    const char* tab;
    const char* title;
    // An element only this page shows.
    const char* mark;
};

const Page pages[] = {
    {"general", "General", "Interface language"},
    {"shortcuts", "Shortcuts", "Terminal (zsh)"},
    {"plan", "Account", "Delete Data"},
};

} // namespace

// Every tab in the light and the dark appearance, on a plain and on a 2x screen: the window is
// 480 wide in the screen's units and every element lies wholly inside it.
TEST(Looks, EveryTabFitsItsWindowLightAndDarkAtOneAndTwoTimes)
{
    requireDesktop();
    RelayStandIn relay;
    relay.answer("/v1/status", knownStatus());
    for (const bool dark : {false, true}) {
        for (const int scale : {1, 2}) {
            const QString look = QStringLiteral("%1-%2x").arg(dark ? "dark" : "light").arg(scale);
            SCOPED_TRACE(look.toStdString());
            Desk::Options options;
            options.dark = dark;
            if (scale == 2)
                options.environment.insert("QT_SCALE_FACTOR", "2");
            Desk desk(relay, options);
            for (const Page& page : pages) {
                SCOPED_TRACE(page.tab);
                ASSERT_FALSE(desk.await(settingsTitle, page.title).isEmpty()) << "no settings window";
                EXPECT_TRUE(desk.click(settingsTitle, page.title, 0));
                QList<Element> shown = desk.await(settingsTitle, page.mark);
                ASSERT_FALSE(shown.isEmpty()) << "the tab did not show";
                // The window takes the new page's height at the next frame.
                QThread::msleep(400);
                shown = window(desk.pid(), settingsTitle);
                const QRect x = Desk::frame(Desk::xwindow(settingsTitle));
                EXPECT_EQ(x.width(), 480 * scale);
                expectInside(shown);
                Desk::shot(settingsTitle, QStringLiteral("settings-%1-%2").arg(page.tab, look));
            }
        }
    }
}
