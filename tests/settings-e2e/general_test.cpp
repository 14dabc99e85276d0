#include "Desk.h"

#include <QJsonArray>

using namespace corvane::test;
using namespace corvane::test::settings;

// The switch writes the desktop's autostart entry for the application and takes it away again.
TEST(General, OpenAtLoginWritesAndRemovesTheAutostartEntry)
{
    RelayStandIn relay;
    relay.answer("/v1/status", knownStatus());
    Desk desk(relay, {});
    const QString entry = desk.configHome() + "/autostart/" + busName + ".desktop";
    ASSERT_FALSE(desk.await(settingsTitle, "Open at login").isEmpty());
    // The switch has to start from off, or the entry found after the click would prove nothing.
    EXPECT_FALSE(QFile::exists(entry));

    ASSERT_TRUE(desk.click(settingsTitle, "Open at login"));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(entry); }, 10000));
    const QString text = QString::fromUtf8(slurp(entry));
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nType=Application\n")) << text.toStdString();
    // The path is expected inside double quotes, which keep a path with spaces one argument in a
    // desktop entry.
    EXPECT_TRUE(text.contains("\nExec=\"" + AppProcess::executable() + "\"\n")) << text.toStdString();
    EXPECT_FALSE(desk.await(settingsTitle, [](const QList<Element>& e) {
        // The switch carries "checked" while it is on; testing s first keeps a missing switch from
        // counting as either state.
        const auto s = control(e, "Open at login");
        return s && s->has("checked");
    }).isEmpty());

    ASSERT_TRUE(desk.click(settingsTitle, "Open at login"));
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(entry); }, 10000));
    EXPECT_FALSE(desk.await(settingsTitle, [](const QList<Element>& e) {
        const auto s = control(e, "Open at login");
        return s && !s->has("checked");
    }).isEmpty());
}

// Choosing "Deutsch" stores the language, ends this copy and starts a new one on the settings
// window, which speaks German.
TEST(General, ChoosingGermanRelaunchesIntoGermanSettings)
{
    RelayStandIn relay;
    relay.answer("/v1/status", knownStatus());
    Desk desk(relay, {});
    ASSERT_FALSE(desk.await(settingsTitle, "Interface language").isEmpty());
    // Kept so that the wait below can tell the new copy from this one by its process id.
    const qint64 first = desk.pid();
    ASSERT_TRUE(desk.click(settingsTitle, "Interface language"));
    ASSERT_TRUE(waitFor([&] { return desk.click(settingsTitle, "Deutsch"); }, 10000)) << "the language list did not open";

    EXPECT_TRUE(desk.app().waitForExit(20000)) << "the running copy did not end";
    EXPECT_EQ(desk.app().exitCode(), 0);
    EXPECT_EQ(desk.defaults().value("AppleLanguages").toArray().first().toString(), "de");
    // Between the two copies there may be no owner at all, so an id that is not positive counts as
    // not there yet.
    ASSERT_TRUE(waitFor([&] { const qint64 p = ownerPid(); return p > 0 && p != first; }, 20000)) << "no new copy";
    desk.follow();
    // The script that waited for the old copy gave its process to the new one: no shell stays.
    const QString parent = QString::fromLatin1(slurp(QStringLiteral("/proc/%1/stat").arg(desk.pid())))
                               .section(u')', -1).trimmed().section(u' ', 1, 1);
    // Everything up to the last ')' was cut off first, because the command name in stat may hold
    // spaces and brackets itself: "812 (corvane) S 640 ..." leaves "S 640 ...", whose second word,
    // 640, is the parent.
    const QByteArray parentCommand = slurp("/proc/" + parent + "/cmdline");
    EXPECT_FALSE(parentCommand.contains("kill -0")) << "the relaunch shell stays as the parent " << parent.toStdString();
    const QString title = QStringLiteral("Corvane-Einstellungen");
    QList<Element> shown = desk.await(title, "Sprache der Oberfläche", 30000);
    ASSERT_FALSE(shown.isEmpty()) << texts(window(desk.pid(), settingsTitle)).toStdString();
    EXPECT_TRUE(named(shown, "Deutsch")) << "the picker does not show the chosen language";
    for (const char* german : {"Allgemein", "Kurzbefehle", "Konto", "Bei der Anmeldung öffnen"})
        EXPECT_TRUE(named(shown, QString::fromUtf8(german))) << german;
    // Keys are named as the notes name them.
    ASSERT_TRUE(desk.click(title, "Kurzbefehle", 0));
    shown = desk.await(title, "Eingabefeld");
    const auto recorder = control(shown, "Eingabefeld");
    ASSERT_TRUE(recorder) << texts(shown).toStdString();
    EXPECT_TRUE(recorder->description.startsWith("Strg+")) << recorder->description.toStdString();
    EXPECT_TRUE(texts(shown).contains("Strg+X Strg+E"));
    // The longer German texts fit as the English ones do.
    for (const char* tab : {"Allgemein", "Kurzbefehle", "Konto"}) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(desk.click(title, QString::fromUtf8(tab), 0));
        // The page is measured only once its tab reads as checked; otherwise the previous page
        // could pass in its place.
        ASSERT_TRUE(waitFor([&] {
            const auto t = control(window(desk.pid(), title), QString::fromUtf8(tab));
            return t && t->has("checked");
        }, 10000));
        QThread::msleep(400);
        expectInside(window(desk.pid(), title));
        Desk::shot(title, QStringLiteral("settings-%1-german").arg(QString::fromUtf8(tab).toLower()));
    }
}

// Tab walks every control of each page and the tab bar; no control is left out.
TEST(General, TabReachesEveryControl)
{
    RelayStandIn relay;
    relay.answer("/v1/status", knownStatus());
    Desk desk(relay, {});
    struct Page {
        const char* tab;
        QStringList controls;
    };
    // The first page also lists the three tab names, so the tab bar is covered there.
    const Page pages[] = {
        {"General", {"General", "Shortcuts", "Account", "Translate into", "Interface language", "Open at login"}},
        {"Shortcuts", {"Compose box", "Rewrite in place", "Turn On"}},
        {"Account", {"Copy", "Delete Data", "Support", "Privacy", "Terms"}},
    };
    ASSERT_FALSE(desk.await(settingsTitle, "General").isEmpty());
    xdotool({"windowactivate", "--sync", Desk::xwindow(settingsTitle)});
    for (const Page& page : pages) {
        SCOPED_TRACE(page.tab);
        ASSERT_TRUE(desk.click(settingsTitle, page.tab, 0));
        QSet<QString> reached;
        // Twenty-four presses are four times the longest list, six names, so the walk need not
        // start at the first control.
        for (int i = 0; i < 24; ++i) {
            xdotool({"key", "Tab"});
            QString focus;
            waitFor([&] { focus = desk.focused(); return !focus.isEmpty(); }, 3000);
            reached << focus;
        }
        for (const QString& control : page.controls)
            EXPECT_TRUE(reached.contains(control)) << control.toStdString() << " not reached; reached: "
                                                   << QStringList(reached.values()).join(", ").toStdString();
    }
}
