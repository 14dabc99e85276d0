/*
 * Exercises the launch: whether this process starts or hands over to a copy that is already
 * running, what the launch then writes to the defaults, and which settings tab is shown. The fake
 * supplies the other copies, the answers to claims on the name and how long processes live,
 * counted in pauses. Besides the outcome, the tests check the number of pauses and claims and
 * which copies were woken, since a right outcome can be reached by a wrong path. The Launch tests
 * run Delegate::didFinishLaunching() with two directory variables pointed at a temporary folder.
 */
#include "App.h"
#include "FakePlatform.h"
#include "Relay.h"
#include "Settings.h"
#include "Shortcuts.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

struct HandOverCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores; hence no spaces.
    const char* name;
    // Each copy is a process id and whether it can be woken.
    QList<SingleInstance::Copy> copies;
    QHash<qint64, int> lives; // pauses each survives; -1 forever
    Main::Outcome outcome;
    int pauses;
    // Process ids of the copies that were woken. Empty with the outcome handedOver means that the
    // copy was alive but could not be reached.
    QList<qint64> reopened;
};

// Has no state of its own; it only carries the parameter.
class HandOver : public ::testing::TestWithParam<HandOverCase> {};

} // namespace

TEST_P(HandOver, WaitsForTheFirstOtherCopyThenWakesIt)
{
    const HandOverCase& c = GetParam();
    FakePlatform fake;
    fake.singleInstance.copies = c.copies;
    fake.processes.lives = c.lives;
    EXPECT_EQ(Main::handOver(), c.outcome);
    EXPECT_EQ(fake.processes.pauses, c.pauses);
    EXPECT_EQ(fake.singleInstance.reopened, c.reopened);
}

// The copy is tested before each pause, so one that survives 5 pauses costs 5 and one already gone
// costs none. After 20 pauses there is one last test: a copy gone by then still lets this process
// start, a live one gets the handover. Process 1000 is this one and is skipped. In the last case
// only 2000 is waited for, for 3 pauses, and the live 3000 does not stop the start.
INSTANTIATE_TEST_SUITE_P(Cases, HandOver,
    ::testing::Values(
        HandOverCase{"none", {}, {}, Main::Outcome::start, 0, {}},
        HandOverCase{"onlyItself", {{1000, true}}, {}, Main::Outcome::start, 0, {}},
        HandOverCase{"goneAtFirstTest", {{2000, true}}, {{2000, 0}}, Main::Outcome::start, 0, {}},
        HandOverCase{"endsAfterHalfASecond", {{2000, true}}, {{2000, 5}}, Main::Outcome::start, 5, {}},
        HandOverCase{"endsAtTheLastTest", {{2000, true}}, {{2000, 20}}, Main::Outcome::start, 20, {}},
        HandOverCase{"stillAlive", {{2000, true}}, {{2000, -1}}, Main::Outcome::handedOver, 20, {2000}},
        HandOverCase{"unreachableStillExits", {{2000, false}}, {{2000, -1}}, Main::Outcome::handedOver, 20, {}},
        HandOverCase{"firstOtherCopyOnly", {{1000, true}, {2000, true}, {3000, true}}, {{2000, 3}, {3000, -1}},
            Main::Outcome::start, 3, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The name is taken before anything else; only while another copy holds it is it handed over to.
TEST(ClaimOrHandOver, TakesTheNameFirstAndHandsOverWhileItIsHeld)
{
    using Claim = SingleInstance::Claim;
    struct Case {
        const char* name;
        // The answers to successive claims, in order.
        QList<Claim> claims;
        QHash<qint64, int> lives;
        Main::Outcome outcome;
        int claimed;
        QList<qint64> reopened;
    };
    // Once the holder has ended, the name has to be claimed again before starting. In the last row
    // 2000 ends after 3 pauses, but the second claim finds the name held by 3000, which never ends
    // and is woken. Where no bus is available the process starts after one claim.
    const Case cases[] = {
        {"free", {Claim::ours}, {}, Main::Outcome::start, 1, {}},
        {"no bus", {Claim::unavailable}, {}, Main::Outcome::start, 1, {}},
        {"held by a live copy", {Claim::held}, {{2000, -1}}, Main::Outcome::handedOver, 1, {2000}},
        {"held by a copy that ends", {Claim::held, Claim::ours}, {{2000, 3}}, Main::Outcome::start, 2, {}},
        {"a third copy took it meanwhile", {Claim::held, Claim::held}, {{2000, 3}, {3000, -1}}, Main::Outcome::handedOver, 2, {3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fake;
        fake.singleInstance.claims = c.claims;
        fake.processes.lives = c.lives;
        // The holder the bus names: the first copy, then the third once the first has ended.
        fake.singleInstance.copies = {{2000, true}};
        // One list for each lookup: the first finds 2000, the second 3000.
        if (c.lives.contains(3000))
            fake.singleInstance.lookups = {{{2000, true}}, {{3000, true}}};
        EXPECT_EQ(Main::claimOrHandOver(), c.outcome);
        EXPECT_EQ(fake.singleInstance.claimed, c.claimed);
        EXPECT_EQ(fake.singleInstance.reopened, c.reopened);
    }
}

TEST(HandOverWithoutBundle, StartsWithoutLooking)
{
    FakePlatform fake;
    // Without a bundle id there is nothing to look for. The live copy is there to show that it is
    // neither waited for nor handed over to.
    fake.bundle.id = std::nullopt;
    fake.singleInstance.copies = {{2000, true}};
    fake.processes.lives = {{2000, -1}};
    EXPECT_EQ(Main::handOver(), Main::Outcome::start);
    EXPECT_EQ(fake.processes.pauses, 0);
}

// The launch looks at the zsh start-up file: keep it away from the user's own.
class Launch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test's body, so no launch runs without the temporary
        // folder. TearDown() still runs and then has nothing to restore.
        ASSERT_TRUE(home.isValid());
        for (const char* name : {"ZDOTDIR", "XDG_DATA_HOME"}) {
            // Saved before the variable is overwritten. Whether it was set is kept apart, because
            // qgetenv() gives an empty value for an unset variable and for an empty one.
            saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qputenv(name, home.path().toUtf8());
        }
    }
    void TearDown() override
    {
        for (const Saved& s : saved) {
            // A variable that was not set has to be removed again; setting it to an empty string
            // would leave a different environment for later tests.
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> saved;
    // Deleted with the fixture, after TearDown() has pointed the variables away from it.
    QTemporaryDir home;
};

TEST_F(Launch, FirstRunSeedsTheTargetOnlyWhenNoneIsStored)
{
    struct Case {
        QStringList languages;
        QVariant stored;
        QVariant expected;
    };
    // Only the first row writes something: German without a stored target gets en. A stored fr is
    // left alone, and for an English-only or empty language list the entry stays absent.
    const Case cases[] = {
        {{"de-DE"}, {}, QStringLiteral("en")},
        {{"de-DE"}, QStringLiteral("fr"), QStringLiteral("fr")},
        {{"en-US", "en-GB"}, {}, {}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        FakePlatform fake;
        fake.defaults.languages = c.languages;
        if (c.stored.isValid())
            fake.defaults.values["target"] = c.stored;
        Delegate delegate;
        delegate.didFinishLaunching();
        // value() gives an invalid QVariant for a missing entry, so this also shows that nothing
        // was written.
        EXPECT_EQ(fake.defaults.values.value("target"), c.expected) << c.languages.join(',').toStdString();
    }
}

TEST_F(Launch, CreatesTheHotKeyNamesAndFoldsTheLegacyOnes)
{
    FakePlatform fake;
    fake.defaults.values[Shortcuts::storageKey("showTranslation")] = "Ctrl+Shift+T";
    fake.defaults.values["firstRunSeen"] = true;
    Delegate delegate;
    delegate.didFinishLaunching();
    // No key is taken in this fake, so openBox gets the first candidate, while inPlace gets its
    // key from the legacy name.
    EXPECT_EQ(fake.defaults.values.value(Shortcuts::storageKey("openBox")), "Ctrl+Alt+Space");
    EXPECT_EQ(fake.defaults.values.value(Shortcuts::storageKey("inPlace")), "Ctrl+Shift+T");
    EXPECT_FALSE(Shortcuts::shared().combination("showTranslation"));
}

TEST(SettingsTab, StoredTabDefaultsToGeneral)
{
    FakePlatform fake;
    EXPECT_EQ(SettingsTabs::stored(), SettingsTab::general);
    fake.defaults.values["settingsTab"] = "plan";
    EXPECT_EQ(SettingsTabs::stored(), SettingsTab::plan);
    // An unknown name counts as nothing stored and does not leave the settings without a tab.
    fake.defaults.values["settingsTab"] = "bogus";
    EXPECT_EQ(SettingsTabs::stored(), SettingsTab::general);
    // Writes the key that stored() reads, so the tab is kept by its name.
    SettingsTabs::bringForward(SettingsTab::shortcuts);
    EXPECT_EQ(fake.defaults.values.value("settingsTab"), "shortcuts");
}

TEST(SettingsTab, ShortcutsNeedTheUserWhenTheComposeKeyIsTaken)
{
    FakePlatform fake;
    Service service;
    HotKey::createNames();
    EXPECT_EQ(SettingsTabs::needed(service), std::nullopt);
    // Another program took the stored combination after it was chosen.
    Shortcuts::resetShared();
    fake.keys.takenBySystem = {HotKey::firstCandidate()};
    // The entry still holds the first candidate, so a stored choice alone is not enough: the
    // system must also leave the key free.
    EXPECT_EQ(SettingsTabs::needed(service), SettingsTab::shortcuts);
}
