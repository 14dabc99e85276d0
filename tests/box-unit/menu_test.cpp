/*
 * Checks the target language picker and the tray menu against what is stored and set up. The
 * picker's functions are static and work on the fake platform's defaults, so choices are read back
 * from there. The menu tests build a Delegate and MenuItems on a real QMenu, then find entries by
 * their translated titles and look at their shortcuts, their enabled state and what triggering
 * them does.
 */
#include "App.h"
#include "Box.h"
#include "FakePlatform.h"
#include "Menu.h"
#include "Settings.h"
#include "Shortcuts.h"

#include <QMenu>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

QStringList values(const QList<TargetPicker::Row>& rows)
{
    QStringList out;
    for (const auto& row : rows)
        out << row.value.value_or("<none>");
    return out;
}

// An entry that opens a submenu may carry its title on the submenu, so both places are searched.
// Returns null if there is no such entry, which the help check relies on.
QAction* entry(QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions())
        if (action->text() == title || (action->menu() && action->menu()->title() == title))
            return action;
    return nullptr;
}

} // namespace

TEST(TargetPicker, RowsAndSelectionFollowTheStoredTarget)
{
    FakePlatform fake;
    const QStringList languages = Languages::codes();
    struct Case {
        const char* name;
        bool asks;
        std::optional<QString> stored;
        bool placeholder;
        std::optional<QString> selection;
    };
    // The placeholder needs both: asking, and nothing stored. An unset target otherwise shows as
    // "en". The unknown code "xx" stays selected although no row is added for it.
    const Case cases[] = {
        {"nothing stored, not asking", false, std::nullopt, false, "en"},
        {"nothing stored, asking", true, std::nullopt, true, std::nullopt},
        {"stored, asking", true, "de", false, "de"},
        {"stored, not asking", false, "de", false, "de"},
        {"a code outside the list stays", false, "xx", false, "xx"},
    };
    for (const Case& c : cases) {
        const auto rows = TargetPicker::rows(c.asks, c.stored);
        EXPECT_EQ(values(rows), (c.placeholder ? QStringList{"<none>"} : QStringList{}) + languages) << c.name;
        EXPECT_EQ(TargetPicker::selection(c.asks, c.stored), c.selection) << c.name;
    }
    // Showing "en" for an unset target writes nothing; choosing writes, the placeholder removes.
    EXPECT_FALSE(fake.defaults.values.contains("target"));
    TargetPicker::choose(QString("de"));
    EXPECT_EQ(fake.defaults.values.value("target"), "de");
    TargetPicker::choose(std::nullopt);
    EXPECT_FALSE(fake.defaults.values.contains("target"));
}

TEST(MenuItems, EntriesFollowTheBundleAndTheLastAnswer)
{
    // The menu is built once without a site address and once with one, since only the latter has a
    // help entry. The address is set before the Delegate and the menu are made.
    for (const bool site : {false, true}) {
        FakePlatform fake;
        if (site)
            fake.bundle.infoValues.insert("SiteURL", "https://corvane.example/%@");
        Delegate delegate;
        QMenu menu;
        new MenuItems(delegate, menu);

        EXPECT_EQ(entry(menu, qtTrId("menu.help")) != nullptr, site);
        EXPECT_TRUE(entry(menu, qtTrId("menu.inPlace")));
        ASSERT_TRUE(entry(menu, qtTrId("settings.target")));
        EXPECT_EQ(entry(menu, qtTrId("menu.settings"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        EXPECT_EQ(entry(menu, qtTrId("menu.quit"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

        QAction* copyLast = entry(menu, qtTrId("menu.copyLast"));
        ASSERT_TRUE(copyLast);
        EXPECT_FALSE(copyLast->isEnabled());
        delegate.box().setLastAnswer("the last answer");
        // Looked up again rather than reusing the old pointer, so the check also holds if the menu
        // replaced its actions when the answer changed.
        copyLast = entry(menu, qtTrId("menu.copyLast"));
        ASSERT_TRUE(copyLast->isEnabled());
        copyLast->trigger();
        // One plain-text item, without the transient marker.
        EXPECT_EQ(fake.pasteboard.contents, (QList<platform::Pasteboard::Item>{{{"text/plain", "the last answer"}}}));
    }
}

TEST(MenuItems, OpenEntryShowsTheRecordedCombination)
{
    FakePlatform fake;
    HotKey::createNames();
    Delegate delegate;
    QMenu menu;
    new MenuItems(delegate, menu);
    // The portable form reads the same on every platform and in every language, unlike the native
    // text.
    EXPECT_EQ(entry(menu, qtTrId("menu.open"))->shortcut().toString(QKeySequence::PortableText), "Ctrl+Alt+Space");
    // The menu already exists at this point, so this shows that clearing the combination reaches
    // an entry built earlier.
    Shortcuts::shared().set(HotKey::openBox, std::nullopt);
    EXPECT_TRUE(entry(menu, qtTrId("menu.open"))->shortcut().isEmpty());
}
