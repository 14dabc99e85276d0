/*
 * Checks how the settings tab is chosen. One test writes raw values under "settingsTab" into the
 * test platform's defaults, reads them back with `stored`, then checks the text that
 * `bringForward` writes. The other builds a new World per row, so that shortcut and relay state
 * start afresh, and compares what `needed` returns.
 */
#include "World.h"

#include "Settings.h"

using namespace corvane;
using namespace corvane::test;

namespace {

TEST(Tabs, StoredTabIsOneOfTheThreeExactlyElseGeneral)
{
    World world;
    // The match is on the whole text and its case, so "Plan" and "plan " give general. So does the
    // number 2, although plan is the tab at index 2.
    const std::pair<QVariant, SettingsTab> cases[] = {
        {QVariant(), SettingsTab::general},
        {"general", SettingsTab::general},
        {"shortcuts", SettingsTab::shortcuts},
        {"plan", SettingsTab::plan},
        {"Plan", SettingsTab::general},
        {"plan ", SettingsTab::general},
        {"", SettingsTab::general},
        {2, SettingsTab::general},
    };
    for (const auto& [stored, tab] : cases) {
        // An invalid QVariant stands for a missing key, so the value of the row before has to go
        // first.
        world.platform.defaults.values.remove("settingsTab");
        if (stored.isValid())
            world.platform.defaults.values.insert("settingsTab", stored);
        EXPECT_EQ(SettingsTabs::stored(), tab) << stored.toString().toStdString();
    }
    SettingsTabs::bringForward(SettingsTab::shortcuts);
    EXPECT_EQ(world.platform.defaults.values.value("settingsTab"), "shortcuts");
}

TEST(Tabs, NeededNamesThePlanFirstThenATakenComposeBoxShortcut)
{
    struct Case {
        const char* name;
        bool update;
        bool hasCombination;
        bool taken;
        std::optional<SettingsTab> needed;
    };
    const Case cases[] = {
        {"nothing", false, true, false, std::nullopt},
        {"update demanded", true, true, false, SettingsTab::plan},
        {"update demanded and shortcut taken", true, true, true, SettingsTab::plan},
        {"shortcut taken", false, true, true, SettingsTab::shortcuts},
        {"no combination", false, false, true, std::nullopt},
        {"no combination, update demanded", true, false, true, SettingsTab::plan},
    };
    for (const Case& c : cases) {
        World world;
        world.relay.answer("/v1/status", RelayStandIn::Answer{.status = c.update ? 426 : 200, .body = R"({"id":"a"})"});
        world.refresh();
        ASSERT_EQ(world.service.needsUpdate(), c.update) << c.name;
        ASSERT_TRUE(Shortcuts::shared().combination(HotKey::openBox));
        EXPECT_FALSE(SettingsTabs::needed(world.service) == SettingsTab::shortcuts) << "our own grab is not the system's";
        if (c.taken) {
            const KeyCombo taken{Qt::Key_Space, Qt::ControlModifier};
            world.platform.keys.takenBySystem << taken;
            Shortcuts::shared().set(HotKey::openBox, taken);
        }
        // Clearing comes after the taken combination was set: the system still holds
        // Control-Space, yet with no combination of ours there is nothing to report.
        if (!c.hasCombination)
            Shortcuts::shared().set(HotKey::openBox, std::nullopt);
        EXPECT_EQ(SettingsTabs::needed(world.service), c.needed) << c.name;
    }
}

} // namespace
