/*
 * Drives the real settings window over a test World and checks what it lays out, draws and does.
 * The fixture opens one window per test; `show` switches tabs by writing the stored tab and then
 * renders frames until the page has a size. Tests find items by object name, press buttons by
 * invoking their `clicked` signal, and compare item properties, form state, grabbed pixels or the
 * requests the relay recorded. Tests that need another language close the fixture's window and
 * make their own while the translation table is installed. Without a table the texts are their own
 * keys, which is what the other tests compare with.
 */
#include "World.h"

#include "Look.h"
#include "Settings.h"
#include "SettingsForm.h"

#include <QImage>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTranslator>

#include <cmath>

using namespace corvane;
using namespace corvane::test;

namespace {

// A Qt message handler is a plain function and cannot capture, so the lines it keeps live in this
// function-local static. It outlasts a single test, so whoever reads it clears it first.
QStringList& warnings()
{
    static QStringList lines;
    return lines;
}

void keepWarning(QtMsgType, const QMessageLogContext&, const QString& line)
{
    warnings() << line;
}

class Views : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt Quick picks its renderer when the first window is set up, so this has to be set
        // before `open`. The software renderer lets `grabWindow` work without a GPU.
        qputenv("QT_QUICK_BACKEND", "software");
        window.open();
        ASSERT_TRUE(window.window());
        ASSERT_TRUE(runUntil([&] { return window.window()->isExposed(); }, 5000));
    }
    // `made` opened on `tab`, once it shows; none when it does not.
    static QQuickWindow* openOn(SettingsWindow& made, SettingsTab tab)
    {
        // Stored before the window opens, so that it comes up on this tab rather than switching to
        // it later.
        SettingsTabs::bringForward(tab);
        made.open();
        QQuickWindow* w = made.window();
        return w && runUntil([&] { return w->isExposed(); }, 5000) ? w : nullptr;
    }
    QQuickItem* find(const char* name) const { return window.window()->findChild<QQuickItem*>(name); }
    QQuickItem* find(QQuickItem* under, const char* name) const { return under->findChild<QQuickItem*>(name); }
    void show(SettingsTab tab)
    {
        SettingsTabs::bringForward(tab);
        // Layouts settle at the next polish.
        QQuickItem* page = find(SettingsTabs::raw(tab).toUtf8().constData());
        // Each grab renders a frame, and that is what makes the pending polish happen while
        // waiting. The result is dropped: if the page never shows, the caller's own checks fail.
        runUntil([&] { window.window()->grabWindow(); return shown(page); }, 2000);
        // The window takes the page's height in the frames after the page has its own.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            window.window()->grabWindow();
        }
    }
    // Sends the events straight to the window and synchronously, so it needs no keyboard focus
    // from the desktop, and the handlers have run when this returns.
    void key(int code)
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
        QCoreApplication::sendEvent(window.window(), &press);
        QCoreApplication::sendEvent(window.window(), &release);
    }
    // Visibility alone is not enough, since an item can be visible before its layout has given it
    // a size. A null item counts as not shown, so the result of `find` can be passed in unchecked.
    static bool shown(QQuickItem* item)
    {
        return item && item->isVisible() && item->width() > 0 && item->height() > 0;
    }
    // Collects parents before their children and leaves out `item` itself. An invisible item is
    // skipped with everything below it, so parts hidden in the current state are not measured or
    // searched.
    static void descendants(QQuickItem* item, QList<QQuickItem*>& out)
    {
        for (QQuickItem* c : item->childItems()) {
            if (!c->isVisible())
                continue;
            out << c;
            descendants(c, out);
        }
    }

    World world;
    // Declared after `world` because it is built from its service; members are destroyed in
    // reverse order, so the window goes first.
    SettingsWindow window{world.service};
};

TEST_F(Views, EachTabFitsTheWindowWhichIsAsTallAsItsContent)
{
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::shortcuts, SettingsTab::plan}) {
        show(tab);
        QQuickWindow* w = window.window();
        const char* name = tab == SettingsTab::general ? "general" : tab == SettingsTab::shortcuts ? "shortcuts" : "plan";
        QQuickItem* page = find(name);
        ASSERT_TRUE(shown(page)) << name;
        EXPECT_EQ(w->width(), 480) << name;
        EXPECT_EQ(w->height(), w->property("contentHeight").toInt()) << name;
        // The page keeps the window's margin below it.
        EXPECT_LE(page->mapRectToScene(QRectF(0, 0, page->width(), page->height())).bottom(), w->height() - 16 + 0.5) << name;
        QList<QQuickItem*> items;
        descendants(page, items);
        for (QQuickItem* item : items) {
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            // Layouts may place items on fractions of a pixel, hence the half pixel of slack: in a
            // window 480 wide a right edge at 480.5 passes and one at 481 fails.
            EXPECT_GE(r.left(), -0.5) << name << " " << item->metaObject()->className();
            EXPECT_LE(r.right(), w->width() + 0.5) << name << " " << item->metaObject()->className() << " "
                                                   << item->property("text").toString().toStdString();
            EXPECT_LE(r.bottom(), w->height() + 0.5) << name << " " << item->metaObject()->className();
            // Only text items have this property; for others it is invalid and the check is
            // skipped. A text that was cut short to fit would pass the edge checks above, so it is
            // caught here.
            if (item->property("truncated").isValid()) {
                EXPECT_FALSE(item->property("truncated").toBool()) << item->property("text").toString().toStdString();
            }
        }
    }
}

TEST_F(Views, EveryControlIsOnTheTabChain)
{
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::shortcuts, SettingsTab::plan}) {
        show(tab);
        world.platform.permission.granted = false;
        QList<QQuickItem*> all;
        descendants(window.window()->contentItem(), all);
        QList<QQuickItem*> controls;
        for (QQuickItem* item : all)
            if (item->activeFocusOnTab() && item->isEnabled())
                controls << item;
        // Guards against an empty pass: with no controls found, the loop below would have nothing
        // to check.
        ASSERT_GE(controls.size(), 4);
        QSet<QQuickItem*> reached;
        QQuickItem* at = controls.first();
        // The focus chain is a ring, so the walk ends at the first item met twice. The limit of
        // 100 steps bounds it in case the chain is longer than expected.
        for (int i = 0; i < 100 && !reached.contains(at); ++i) {
            reached << at;
            at = at->nextItemInFocusChain(true);
        }
        for (QQuickItem* control : controls)
            EXPECT_TRUE(reached.contains(control)) << SettingsTabs::raw(tab).toStdString() << " "
                                                   << control->metaObject()->className() << " "
                                                   << control->property("text").toString().toStdString();
    }
}

TEST_F(Views, OpenWindowFollowsTheStoredTab)
{
    QQuickItem* tabs = find("tabs");
    ASSERT_TRUE(tabs);
    show(SettingsTab::plan);
    EXPECT_EQ(tabs->property("currentIndex").toInt(), 2);
    EXPECT_TRUE(shown(find("plan")));
    EXPECT_FALSE(find("general")->isVisible());
    // Choosing a tab in the window stores it.
    tabs->setProperty("currentIndex", 1);
    EXPECT_EQ(world.platform.defaults.values.value("settingsTab"), "shortcuts");
}

TEST_F(Views, DeleteAsksFirstAndEscapeDismissesTheQuestion)
{
    // The relay would accept a deletion from the start, so a request sent too early would show up
    // in its records below.
    world.relay.answer("/v1/account", RelayStandIn::Answer{.status = 204});
    show(SettingsTab::plan);
    SettingsForm* plan = window.form(SettingsTab::plan);
    QMetaObject::invokeMethod(find("deleteButton"), "clicked");
    EXPECT_TRUE(plan->asksToDelete());
    // A popup is a QObject but not an item, so the fixture's `find`, which looks for QQuickItem,
    // would not return it.
    QObject* dialog = window.window()->findChild<QObject*>("deleteDialog");
    ASSERT_TRUE(dialog);
    // `opened` turns true only after the opening transition has ended, so Escape is not sent to a
    // dialog that is still coming up.
    ASSERT_TRUE(runUntil([&] { return dialog->property("opened").toBool(); }, 3000));
    key(Qt::Key_Escape);
    EXPECT_TRUE(runUntil([&] { return !dialog->property("visible").toBool(); }, 3000));
    EXPECT_FALSE(plan->asksToDelete());
    for (const auto& r : world.relay.requests())
        EXPECT_NE(r.path, "/v1/account") << "nothing is deleted without the confirmation";

    QMetaObject::invokeMethod(find("deleteButton"), "clicked");
    ASSERT_TRUE(runUntil([&] { return dialog->property("opened").toBool(); }, 3000));
    QQuickItem* confirm = find("confirmDelete");
    ASSERT_TRUE(confirm);
    QMetaObject::invokeMethod(confirm, "clicked");
    QQuickItem* hint = find("deleteHint");
    EXPECT_TRUE(runUntil([&] { return hint->property("text").toString() == "settings.delete.done"; }, 10000));
    EXPECT_FALSE(plan->asksToDelete());
}

// The question stands below the tab bar and inside the window, with the shipped texts of each
// language, and making the window warns of nothing.
TEST_F(Views, DeleteQuestionStandsClearOfTheTabs)
{
    window.window()->close();
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        QTranslator table;
        ASSERT_TRUE(table.load(QStringLiteral("corvane_") + language, QStringLiteral(CORVANE_QM_DIR)));
        // Installed before the window is made, because the texts are looked up while it is being
        // built.
        QCoreApplication::installTranslator(&table);
        QStringList& warned = warnings();
        warned.clear();
        // Set before the window is constructed, since QML reports a binding loop at the moment the
        // bindings are evaluated, which may be during loading.
        const QtMessageHandler before = qInstallMessageHandler(keepWarning);
        SettingsWindow made(world.service);
        QQuickWindow* w = openOn(made, SettingsTab::plan);
        ASSERT_TRUE(w);
        auto in = [&](const char* name) { return w->findChild<QQuickItem*>(name); };
        QMetaObject::invokeMethod(in("deleteButton"), "clicked");
        QObject* dialog = w->findChild<QObject*>("deleteDialog");
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(runUntil([&] { return dialog->property("opened").toBool(); }, 3000));
        // The window follows the question's height in the frames after it opened.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            w->grabWindow();
        }
        qInstallMessageHandler(before);
        QCoreApplication::removeTranslator(&table);
        QQuickItem* face = dialog->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(face);
        // The popup's own item holds its background, title, content and buttons.
        QQuickItem* popup = face->parentItem();
        ASSERT_TRUE(popup);
        const QRectF shown = popup->mapRectToScene(QRectF(0, 0, popup->width(), popup->height()));
        QQuickItem* tabs = in("tabs");
        const QRectF bar = tabs->mapRectToScene(QRectF(0, 0, tabs->width(), tabs->height()));
        // At least 8 pixels must stay free on both sides: with a tab bar ending at 50 the question
        // may start at 58, and in a window 400 high it may end at 392.5, rounding slack included.
        EXPECT_GE(shown.top(), bar.bottom() + 8) << shown.top() << " against the tab bar ending at " << bar.bottom();
        EXPECT_LE(shown.bottom(), w->height() - 8 + 0.5) << shown.bottom() << " in a window " << w->height() << " high";
        // Other warnings are collected too, but only those naming a binding loop fail the test;
        // the full list is printed to help.
        EXPECT_TRUE(warned.filter("Binding loop").isEmpty()) << warned.join("\n").toStdString();
        w->close();
    }
}

// Beside the in-place hot key, the shortcuts tab tells how Chromium's and Electron applications
// switch their accessibility on, in each shipped language.
TEST_F(Views, ShortcutsTabSaysHowBrowsersShowTheirText)
{
    window.window()->close();
    QStringList texts;
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        QTranslator table;
        ASSERT_TRUE(table.load(QStringLiteral("corvane_") + language, QStringLiteral(CORVANE_QM_DIR)));
        QCoreApplication::installTranslator(&table);
        SettingsWindow made(world.service);
        QQuickWindow* w = openOn(made, SettingsTab::shortcuts);
        ASSERT_TRUE(w);
        QQuickItem* page = w->findChild<QQuickItem*>("shortcuts");
        QQuickItem* note = page ? page->findChild<QQuickItem*>("browsersNote") : nullptr;
        // The table is removed before the text is read, so the checks below rely on the note
        // keeping the text it was made with.
        QCoreApplication::removeTranslator(&table);
        ASSERT_TRUE(note);
        EXPECT_TRUE(runUntil([&] { w->grabWindow(); return shown(note); }, 2000));
        const QString text = note->property("text").toString();
        EXPECT_TRUE(text.contains("Chromium") && text.contains("Electron")) << text.toStdString();
        EXPECT_TRUE(text.contains("--force-renderer-accessibility")) << text.toStdString();
        EXPECT_TRUE(text.contains("ACCESSIBILITY_ENABLED=1")) << text.toStdString();
        texts << text;
        w->close();
    }
    EXPECT_NE(texts.value(0), texts.value(1)) << "the German table says it in English";
}

// Every tab carries its symbol beside its title.
TEST_F(Views, TabsCarryTheirSymbols)
{
    const std::pair<const char*, const char*> symbols[] = {
        {"tab.general", "gearshape"}, {"tab.shortcuts", "keyboard"}, {"tab.plan", "creditcard"}};
    for (const auto& [tab, symbol] : symbols) {
        SCOPED_TRACE(tab);
        QQuickItem* button = find(tab);
        ASSERT_TRUE(button);
        // Searched under its own button, because the tabs share the name "symbol" and a search of
        // the whole window would return just one of them.
        QQuickItem* image = find(button, "symbol");
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->isVisible());
        EXPECT_TRUE(image->property("source").toUrl().toString().endsWith(QString(symbol) + ".svg"))
            << image->property("source").toUrl().toString().toStdString();
        // The value 1 is Image.Ready. The source address alone would look right even if the file
        // could not be loaded.
        EXPECT_EQ(image->property("status").toInt(), 1) << "the picture did not load";
        EXPECT_GT(image->width(), 0);
    }
}

// A switch that is off still stands out from its section by at least 3:1, light and dark.
TEST_F(Views, LoginSwitchStandsOutWhileOff)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Look::shared().setDark(dark);
        show(SettingsTab::general);
        QQuickItem* toggle = find("loginSwitch");
        ASSERT_TRUE(toggle);
        ASSERT_FALSE(toggle->property("checked").toBool());
        QQuickItem* indicator = toggle->property("indicator").value<QQuickItem*>();
        ASSERT_TRUE(indicator);
        const QImage image = window.window()->grabWindow().convertToFormat(QImage::Format_RGB32);
        // A grab is in device pixels while item positions are in logical ones. If a window 480
        // wide gives an image 960 wide, the ratio is 2 and an indicator at x 400 is read from x
        // 800.
        const qreal ratio = image.width() / qreal(window.window()->width());
        const QRect area = QRectF(indicator->mapRectToScene(QRectF(0, 0, indicator->width(), indicator->height())).topLeft() * ratio,
            QSizeF(indicator->width(), indicator->height()) * ratio).toAlignedRect();
        // Relative luminance as used for contrast ratios: each sRGB channel is made linear first,
        // then weighted by how bright it appears.
        auto luminance = [](QColor c) {
            auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const qreal behind = luminance(Look::shared().bar());
        int standing = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const qreal l = luminance(QColor(image.pixel(x, y)));
                // Puts the lighter value on top, so the test works in both looks. Against white
                // (1.0) a pixel counts up to luminance 0.30, as 1.05 / 0.35 is 3.
                standing += (std::max(l, behind) + 0.05) / (std::min(l, behind) + 0.05) >= 3.0;
            }
        // At least its outline: a ring around the whole indicator.
        EXPECT_GE(standing, area.width() + area.height()) << standing << " pixels of " << area.width() << "x" << area.height();
    }
    // Look is shared by the whole process, so the dark setting would otherwise carry over into
    // later tests.
    Look::shared().setDark(false);
}

TEST_F(Views, PermissionRowFollowsTheSystemWhileShown)
{
    show(SettingsTab::general);
    QQuickItem* state = find("permissionState");
    QQuickItem* allow = find("permissionAllow");
    ASSERT_TRUE(state && allow);
    EXPECT_EQ(state->property("text").toString(), "permission.off");
    EXPECT_TRUE(allow->isVisible());
    world.platform.permission.granted = true;
    EXPECT_TRUE(runUntil([&] { return state->property("text").toString() == "permission.on"; }, 3000));
    EXPECT_FALSE(allow->isVisible());

    // Hidden, it stops asking.
    show(SettingsTab::plan);
    // A condition that is never true simply keeps events running for the given time. This first
    // wait lets a check already under way finish before the count is taken.
    runUntil([] { return false; }, 100);
    const qsizetype checks = world.platform.permission.checks.size();
    runUntil([] { return false; }, 1500);
    EXPECT_EQ(world.platform.permission.checks.size(), checks);
}

TEST_F(Views, RecorderCanBeClearedAndTheTakenNoteFollowsIt)
{
    show(SettingsTab::shortcuts);
    QQuickItem* recorder = find("boxRecorder");
    ASSERT_TRUE(recorder);
    QQuickItem* clear = nullptr;
    QList<QQuickItem*> parts;
    descendants(recorder, parts);
    // The button is recognised by its type and its untranslated text. `descendants` lists visible
    // items only, so it must also be showing for the combination that is set at the start.
    for (QQuickItem* part : parts)
        if (part->inherits("QQuickAbstractButton") && part->property("text").toString() == "shortcut.clear")
            clear = part;
    ASSERT_TRUE(clear);
    const KeyCombo taken{Qt::Key_Space, Qt::ControlModifier};
    world.platform.keys.takenBySystem << taken;
    Shortcuts::shared().set(HotKey::openBox, taken);
    // The combination was set past the form, so the form is notified by hand before its state is
    // read.
    window.form(SettingsTab::shortcuts)->openBoxChanged();
    EXPECT_TRUE(window.form(SettingsTab::shortcuts)->shortcutIsTaken());
    QMetaObject::invokeMethod(clear, "clicked");
    EXPECT_FALSE(Shortcuts::shared().combination(HotKey::openBox));
    EXPECT_FALSE(window.form(SettingsTab::shortcuts)->shortcutIsTaken()) << "the note goes with the combination";
}

TEST_F(Views, ReopenedWindowStartsNewForms)
{
    // A failed deletion also leaves a result on the form, which gives the reopened window
    // something it must not show again.
    world.relay.answer("/v1/account", RelayStandIn::Answer{.status = 500});
    SettingsForm* plan = window.form(SettingsTab::plan);
    plan->deleteData();
    ASSERT_TRUE(runUntil([&] { return plan->deleteResult() != ""; }, 10000));
    window.window()->close();
    window.open();
    EXPECT_NE(window.form(SettingsTab::plan), plan);
    EXPECT_EQ(window.form(SettingsTab::plan)->deleteResult(), "");
    EXPECT_EQ(find("deleteHint")->property("text").toString(), "settings.delete.hint");
}

// A confirmed deletion is the service's: closing the window and opening it again, while the
// request runs or after it ended unseen, neither stops it nor loses what the relay answered.
TEST_F(Views, DeletionOutlivesItsWindowAndTheReopenedOneShowsTheOutcome)
{
    for (const bool endsWhileClosed : {false, true}) {
        // The loop runs twice on one relay, so the records are emptied to let the count below
        // start at zero.
        world.relay.clearRecords();
        // The 400 ms delay separates the two rounds: reopened at once, the window finds the
        // request still running; after the 1500 ms wait the answer has come while no window was
        // open.
        world.relay.answer("/v1/account", RelayStandIn::Answer{.status = 204, .headDelay = std::chrono::milliseconds(400)});
        window.form(SettingsTab::plan)->deleteData();
        window.window()->close();
        if (endsWhileClosed)
            runUntil([] { return false; }, 1500);
        window.open();
        SettingsForm* plan = window.form(SettingsTab::plan);
        EXPECT_TRUE(runUntil([&] { return plan->deleteResult() == "settings.delete.done"; }, 10000)) << endsWhileClosed;
        EXPECT_EQ(find("deleteHint")->property("text").toString(), "settings.delete.done") << endsWhileClosed;
        // Exactly one request is expected: closing must not drop it, and reopening must not send
        // it again.
        std::size_t deletions = 0;
        for (const auto& r : world.relay.requests())
            deletions += r.path == "/v1/account";
        EXPECT_EQ(deletions, 1u) << endsWhileClosed;

        // Shown once: the window after this one starts on the hint again.
        window.window()->close();
        window.open();
        EXPECT_EQ(window.form(SettingsTab::plan)->deleteResult(), "") << endsWhileClosed;
    }
}

} // namespace
