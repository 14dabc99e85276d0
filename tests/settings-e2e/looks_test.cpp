#include "Desk.h"

using namespace corvane::test;
using namespace corvane::test::settings;

namespace {

struct Page {
    const char* tab;
    const char* title;
    // The first and the last element of the page: a row cut off at the bottom is not shown at
    // all, so no extent check sees it.
    QStringList ends;
};

const Page pages[] = {
    {"general", "General", {"Translate into", "Accessibility"}},
    {"shortcuts", "Shortcuts", {"Compose box", "Turn On"}},
    {"plan", "Account", {"7f3a9c21", "Terms"}},
};

// The mean lightness of a picture, from 0 (black) to 1 (white); -1 when it cannot be read.
double lightness(const QString& picture)
{
    bool ok = false;
    const double mean = run(QStringLiteral("convert"), {picture, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"}, 15000)
                            .trimmed()
                            .toDouble(&ok);
    return ok ? mean : -1;
}

} // namespace

// Every tab in the light and the dark appearance, on a plain and on a 2x screen: the window is
// 480 wide in the screen's units, takes the appearance's colours, and every element lies wholly
// inside it, clear of its margin.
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
                QList<Element> shown = desk.await(settingsTitle, page.ends.first());
                ASSERT_FALSE(shown.isEmpty()) << "the tab did not show";
                // The window takes the new page's height at the next frame.
                QThread::msleep(400);
                shown = window(desk.pid(), settingsTitle);
                for (const QString& end : page.ends)
                    EXPECT_TRUE(named(shown, end)) << end.toStdString() << " is not shown: " << texts(shown).toStdString();
                const QRect x = Desk::frame(Desk::xwindow(settingsTitle));
                EXPECT_EQ(x.width(), 480 * scale);
                // Nothing comes into the window's margin: a page cut off at the bottom loses its
                // sections' frames first, which the accessibility bus does not show.
                expectInside(shown, 16);
                const QString name = QStringLiteral("settings-%1-%2").arg(page.tab, look);
                QFile::remove(box::artifacts() + "/" + name + ".png");
                Desk::shot(settingsTitle, name);
                // The window follows the desktop's appearance: its surface, most of the picture,
                // is dark in the dark and light in the light.
                const double mean = lightness(box::artifacts() + "/" + name + ".png");
                EXPECT_TRUE(mean >= 0 && (dark ? mean < 0.35 : mean > 0.65)) << "mean lightness " << mean;
            }
        }
    }
}

// The first-run window in the light and the dark appearance: its surface follows the desktop's.
TEST(Looks, FirstRunWindowLightAndDark)
{
    requireDesktop();
    RelayStandIn relay;
    relay.answer("/v1/status", knownStatus());
    for (const bool dark : {false, true}) {
        const QString look = dark ? "dark" : "light";
        SCOPED_TRACE(look.toStdString());
        Desk::Options options;
        options.defaults = {{"target", "de"}};
        options.arguments = {};
        options.dark = dark;
        Desk desk(relay, options);
        ASSERT_FALSE(desk.await("Corvane", "Done").isEmpty()) << "no first-run window";
        QThread::msleep(400);
        expectInside(window(desk.pid(), "Corvane"));
        const QString name = "first-run-" + look;
        QFile::remove(box::artifacts() + "/" + name + ".png");
        Desk::shot("Corvane", name);
        const double mean = lightness(box::artifacts() + "/" + name + ".png");
        EXPECT_TRUE(mean >= 0 && (dark ? mean < 0.35 : mean > 0.65)) << "mean lightness " << mean;
    }
}
