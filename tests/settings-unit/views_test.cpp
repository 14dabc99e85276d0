#include "World.h"

#include "Look.h"
#include "Settings.h"
#include "SettingsForm.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

using namespace corvane;
using namespace corvane::test;

namespace {

class Views : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QT_QUICK_BACKEND", "software");
        window.open();
        ASSERT_TRUE(window.window());
        ASSERT_TRUE(runUntil([&] { return window.window()->isExposed(); }, 5000));
    }
    QQuickItem* find(const char* name) const { return window.window()->findChild<QQuickItem*>(name); }
    QQuickItem* find(QQuickItem* under, const char* name) const { return under->findChild<QQuickItem*>(name); }
    void show(SettingsTab tab)
    {
        SettingsTabs::bringForward(tab);
        // Layouts settle at the next polish.
        QQuickItem* page = find(SettingsTabs::raw(tab).toUtf8().constData());
        runUntil([&] { window.window()->grabWindow(); return shown(page); }, 2000);
        // The window takes the page's height in the frames after the page has its own.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            window.window()->grabWindow();
        }
    }
    void key(int code)
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
        QCoreApplication::sendEvent(window.window(), &press);
        QCoreApplication::sendEvent(window.window(), &release);
    }
    static bool shown(QQuickItem* item)
    {
        return item && item->isVisible() && item->width() > 0 && item->height() > 0;
    }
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
            EXPECT_GE(r.left(), -0.5) << name << " " << item->metaObject()->className();
            EXPECT_LE(r.right(), w->width() + 0.5) << name << " " << item->metaObject()->className() << " "
                                                   << item->property("text").toString().toStdString();
            EXPECT_LE(r.bottom(), w->height() + 0.5) << name << " " << item->metaObject()->className();
            if (item->property("truncated").isValid())
                EXPECT_FALSE(item->property("truncated").toBool()) << item->property("text").toString().toStdString();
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
        ASSERT_GE(controls.size(), 4);
        QSet<QQuickItem*> reached;
        QQuickItem* at = controls.first();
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
    world.relay.answer("/v1/account", RelayStandIn::Answer{.status = 204});
    show(SettingsTab::plan);
    SettingsForm* plan = window.form(SettingsTab::plan);
    QMetaObject::invokeMethod(find("deleteButton"), "clicked");
    EXPECT_TRUE(plan->asksToDelete());
    QObject* dialog = window.window()->findChild<QObject*>("deleteDialog");
    ASSERT_TRUE(dialog);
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
    for (QQuickItem* part : parts)
        if (part->inherits("QQuickAbstractButton") && part->property("text").toString() == "shortcut.clear")
            clear = part;
    ASSERT_TRUE(clear);
    const KeyCombo taken{Qt::Key_Space, Qt::ControlModifier};
    world.platform.keys.takenBySystem << taken;
    Shortcuts::shared().set(HotKey::openBox, taken);
    window.form(SettingsTab::shortcuts)->openBoxChanged();
    EXPECT_TRUE(window.form(SettingsTab::shortcuts)->shortcutIsTaken());
    QMetaObject::invokeMethod(clear, "clicked");
    EXPECT_FALSE(Shortcuts::shared().combination(HotKey::openBox));
    EXPECT_FALSE(window.form(SettingsTab::shortcuts)->shortcutIsTaken()) << "the note goes with the combination";
}

TEST_F(Views, ReopenedWindowStartsNewForms)
{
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
        world.relay.clearRecords();
        world.relay.answer("/v1/account", RelayStandIn::Answer{.status = 204, .headDelay = std::chrono::milliseconds(400)});
        window.form(SettingsTab::plan)->deleteData();
        window.window()->close();
        if (endsWhileClosed)
            runUntil([] { return false; }, 1500);
        window.open();
        SettingsForm* plan = window.form(SettingsTab::plan);
        EXPECT_TRUE(runUntil([&] { return plan->deleteResult() == "settings.delete.done"; }, 10000)) << endsWhileClosed;
        EXPECT_EQ(find("deleteHint")->property("text").toString(), "settings.delete.done") << endsWhileClosed;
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
