/*
 * Exercises how hot-key names get, keep, move and share their key combinations, with a
 * FakePlatform standing in for the stored defaults and the system's key grabs. A test that uses
 * Shortcuts builds the fake and fills it before HotKey::createNames(), which reads stored choices
 * and grabs keys through it. Two pieces of state are then compared: fake.defaults.values, which
 * outlives Shortcuts::resetShared(), and fake.keys.grabs, the keys held at the moment. A later
 * launch is played by resetShared() followed by createNames() on the same fake.
 */
#include "FakePlatform.h"
#include "Menu.h"
#include "Shortcuts.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {
// Comes back as an invalid QVariant when the name has no entry, which is not the same as the empty
// string a cleared openBox leaves behind.
QVariant stored(FakePlatform& fake, const QString& name)
{
    return fake.defaults.values.value(Shortcuts::storageKey(name));
}
} // namespace

TEST(HotKeyNames, InitialComposeKeyIsTheFirstCandidateTheSystemLeavesFree)
{
    struct Case {
        QList<KeyCombo> taken;
        QVariant expected;
    };
    // The candidates are tried in order: with Ctrl+Alt+Space taken, Alt+Shift+Space is stored.
    // With both taken nothing is stored, so the expected value stays invalid.
    const Case cases[] = {
        {{}, QStringLiteral("Ctrl+Alt+Space")},
        {{HotKey::firstCandidate()}, QStringLiteral("Alt+Shift+Space")},
        {{HotKey::firstCandidate(), HotKey::secondCandidate()}, {}},
    };
    for (const Case& c : cases) {
        FakePlatform fake;
        // Must be in place before createNames(), which makes its choice during the call.
        fake.keys.takenBySystem = c.taken;
        HotKey::createNames();
        EXPECT_EQ(stored(fake, HotKey::openBox), c.expected);
        EXPECT_FALSE(Shortcuts::shared().combination(HotKey::inPlace));
        // inPlace starts without a key, so openBox accounts for the one grab, or for none when
        // both candidates are taken.
        EXPECT_EQ(fake.keys.grabs.size(), c.expected.isValid() ? 1 : 0);
    }
}

TEST(HotKeyNames, StoredChoiceSurvivesLaterLaunches)
{
    FakePlatform fake;
    HotKey::createNames();
    // Clearing a name that has an initial key stores an empty string instead of removing the
    // entry. Without that mark the next createNames() could not tell "cleared" from "never chosen"
    // and would hand out a candidate again.
    Shortcuts::shared().set(HotKey::openBox, std::nullopt);
    EXPECT_EQ(stored(fake, HotKey::openBox), QString());

    // Next launch: the candidates are computed again but the cleared entry stays.
    Shortcuts::resetShared();
    HotKey::createNames();
    EXPECT_FALSE(Shortcuts::shared().combination(HotKey::openBox));
    EXPECT_TRUE(fake.keys.grabs.isEmpty());

    const KeyCombo mine{Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier};
    Shortcuts::shared().set(HotKey::openBox, mine);
    Shortcuts::resetShared();
    // Emptied by hand so that the list compared below holds only what the new launch grabs.
    fake.keys.grabs.clear();
    HotKey::createNames();
    EXPECT_EQ(Shortcuts::shared().combination(HotKey::openBox), mine);
    // Comparing the whole list also shows that no candidate is grabbed beside the stored choice.
    EXPECT_EQ(fake.keys.grabs, QList<KeyCombo>{mine});
}

TEST(HotKeyNames, ClearingANameWithoutInitialRemovesItsEntry)
{
    FakePlatform fake;
    HotKey::createNames();
    Shortcuts::shared().set(HotKey::inPlace, KeyCombo{Qt::Key_J, Qt::ControlModifier});
    EXPECT_TRUE(fake.defaults.values.contains(Shortcuts::storageKey(HotKey::inPlace)));
    // inPlace has no initial key, so a missing entry already means "no key" and no empty string is
    // needed, unlike for openBox.
    Shortcuts::shared().set(HotKey::inPlace, std::nullopt);
    EXPECT_FALSE(fake.defaults.values.contains(Shortcuts::storageKey(HotKey::inPlace)));
}

TEST(HotKeyNames, MigrationMovesTheFirstLegacyShortcutAndClearsBoth)
{
    struct Case {
        const char* name;
        QVariant inPlace, prompt, translation;
        QVariant expected;
    };
    const Case cases[] = {
        {"nothing anywhere", {}, {}, {}, {}},
        {"translation only", {}, {}, "Ctrl+Shift+T", "Ctrl+Shift+T"},
        {"prompt wins", {}, "Ctrl+Shift+P", "Ctrl+Shift+T", "Ctrl+Shift+P"},
        {"own kept", "Ctrl+Shift+I", "Ctrl+Shift+P", "Ctrl+Shift+T", "Ctrl+Shift+I"},
    };
    for (const Case& c : cases) {
        FakePlatform fake;
        // Skips invalid values, so an empty column means that the entry is absent.
        auto put = [&](const QString& name, const QVariant& v) {
            if (v.isValid())
                fake.defaults.values[Shortcuts::storageKey(name)] = v;
        };
        put(HotKey::inPlace, c.inPlace);
        put(HotKey::legacyPrompt, c.prompt);
        put(HotKey::legacyTranslation, c.translation);
        HotKey::createNames();
        HotKey::keepOneForTheSelection();
        EXPECT_EQ(stored(fake, HotKey::inPlace), c.expected) << c.name;
        EXPECT_FALSE(fake.defaults.values.contains(Shortcuts::storageKey(HotKey::legacyPrompt))) << c.name;
        EXPECT_FALSE(fake.defaults.values.contains(Shortcuts::storageKey(HotKey::legacyTranslation))) << c.name;
    }
}

// The legacy key moves to inPlace and stays grabbed: clearing the legacy name must not release the
// one grab both names shared, and a press then reaches inPlace.
TEST(HotKeyNames, MigratedKeyStaysGrabbedAndReachesInPlace)
{
    FakePlatform fake;
    const KeyCombo legacy{Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier};
    // Stored as text, the form in which a combination is kept in the defaults.
    fake.defaults.values[Shortcuts::storageKey(HotKey::legacyTranslation)] = legacy.text();
    HotKey::createNames();
    HotKey::keepOneForTheSelection();
    EXPECT_TRUE(fake.keys.grabs.contains(legacy)) << "the key was released with the legacy name";
    // contains() would also pass if inPlace had grabbed the key a second time; the count rules
    // that out.
    EXPECT_EQ(fake.keys.grabs.count(legacy), 1);
    QStringList pressed;
    QObject::connect(&Shortcuts::shared(), &Shortcuts::pressed, [&](const QString& name) { pressed << name; });
    fake.keys.press(legacy);
    // Comparing the whole list shows that the press is reported once and not under the legacy name
    // as well.
    EXPECT_EQ(pressed, QStringList{HotKey::inPlace});
}

// Names share grabs: the key goes back to the system only when the last name lets it go.
TEST(HotKeyNames, ASharedKeyIsReleasedByItsLastName)
{
    FakePlatform fake;
    HotKey::createNames();
    Shortcuts& shortcuts = Shortcuts::shared();
    const KeyCombo k{Qt::Key_K, Qt::ControlModifier | Qt::AltModifier};
    const KeyCombo j{Qt::Key_J, Qt::ControlModifier | Qt::AltModifier};
    shortcuts.set(HotKey::inPlace, k);
    shortcuts.create(HotKey::legacyPrompt);
    shortcuts.set(HotKey::legacyPrompt, k);
    // Both names hold k until here. inPlace moves on to j, which leaves legacyPrompt as the last
    // holder of k, so k may not be released yet.
    shortcuts.set(HotKey::inPlace, j);
    EXPECT_TRUE(fake.keys.grabs.contains(k)) << "still held by the other name";
    EXPECT_TRUE(fake.keys.grabs.contains(j));
    shortcuts.set(HotKey::legacyPrompt, std::nullopt);
    EXPECT_FALSE(fake.keys.grabs.contains(k));
    shortcuts.set(HotKey::inPlace, std::nullopt);
    // What remains is openBox's key from createNames(), untouched by the changes to the other
    // names.
    EXPECT_EQ(fake.keys.grabs, QList<KeyCombo>{HotKey::firstCandidate()});
}

// The recorder refuses a key that another of our names has, and says which one.
TEST(HotKeyRecorder, RefusesAKeyAnotherNameHolds)
{
    FakePlatform fake;
    HotKey::createNames();
    ShortcutRecorderModel recorder;
    recorder.setName(HotKey::inPlace);
    const KeyCombo box = HotKey::firstCandidate();
    EXPECT_FALSE(recorder.record(box.key, int(box.modifiers)));
    // The holder is given as "menu.open", not as the name under which the key is stored.
    EXPECT_EQ(recorder.holder(), QStringLiteral("menu.open"));
    EXPECT_FALSE(Shortcuts::shared().combination(HotKey::inPlace));

    // Taken by another program: refused without a holder.
    const KeyCombo system{Qt::Key_L, Qt::ControlModifier | Qt::AltModifier};
    // Added after createNames(), so it affects the recorder's attempt and not the choice of the
    // first key.
    fake.keys.takenBySystem << system;
    EXPECT_FALSE(recorder.record(system.key, int(system.modifiers)));
    // The holder from the first refusal must not linger, or the wrong name would be blamed for
    // this one.
    EXPECT_EQ(recorder.holder(), QString());

    const KeyCombo free{Qt::Key_I, Qt::ControlModifier | Qt::AltModifier};
    EXPECT_TRUE(recorder.record(free.key, int(free.modifiers)));
    EXPECT_EQ(Shortcuts::shared().combination(HotKey::inPlace), free);
    // Its own key again is no conflict.
    EXPECT_TRUE(recorder.record(free.key, int(free.modifiers)));
}

TEST(HotKeyNames, KeyDownReachesTheNamesWaiter)
{
    FakePlatform fake;
    HotKey::createNames();
    int opened = 0;
    // The counter is passed as a parameter because parameters are copied into the coroutine's
    // frame, while a capture would live in the lambda object.
    auto loop = [](int* opened) -> Task<void> {
        for (;;) {
            co_await Shortcuts::shared().keyDown(HotKey::openBox);
            ++*opened;
        }
    };
    Job job = Job::start(loop(&opened));
    fake.keys.press(HotKey::firstCandidate());
    fake.keys.press(KeyCombo{Qt::Key_Q, Qt::ControlModifier}); // not ours
    // Counts only if the loop is already waiting again after the first press. No event loop runs
    // between the presses, so press() has to resume the waiter before it returns.
    fake.keys.press(HotKey::firstCandidate());
    EXPECT_EQ(opened, 2);
    // The loop has no end of its own; cancelling ends it while the counter it points to still
    // exists.
    job.cancel();
    EXPECT_FALSE(job.running());
}

TEST(KeyComboText, RoundTrips)
{
    for (const KeyCombo& combo : {HotKey::firstCandidate(), HotKey::secondCandidate(),
             KeyCombo{Qt::Key_Return, Qt::MetaModifier}}) {
        EXPECT_EQ(KeyCombo::parse(combo.text()), combo) << combo.text().toStdString();
    }
    EXPECT_FALSE(KeyCombo::parse(QString()));
    // A combination is a single key press, so a sequence of two is refused and not cut down to its
    // first part.
    EXPECT_FALSE(KeyCombo::parse("Ctrl+A, Ctrl+B"));
}
