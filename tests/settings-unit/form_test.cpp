#include "World.h"

#include "App.h"
#include "SettingsForm.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

using namespace corvane;
using namespace corvane::test;

namespace {

// Runs `action` inside the application's event loop; true when it made the application quit.
bool quits(const std::function<void()>& action)
{
    // A quit asked for earlier must not end this loop.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QTimer safety;
    safety.setSingleShot(true);
    // Exit code 7 marks a loop that the safety timer ended; a quit gives 0, and that is how the
    // result below tells them apart.
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    // The action waits for the running loop, since a quit asked for before exec() would have no
    // effect.
    QTimer::singleShot(0, [&] {
        action();
        // The 300 ms count from the end of the action, so a slow action does not use up the time a
        // quit has to arrive.
        safety.start(300);
    });
    return QCoreApplication::exec() == 0;
}

// An executable file for the bundle to name.
QString placeExecutable(World& world, const QTemporaryDir& folder)
{
    QFile file(folder.filePath("corvane"));
    file.open(QIODevice::WriteOnly);
    world.platform.bundle.launch = file.fileName();
    return file.fileName();
}

class Form : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The running application shows English: the system prefers it and both tables ship.
        ASSERT_EQ(appLanguage(), "en");
        placeExecutable(world, executable);
    }
    FakePlatform& fake() { return world.platform; }

    // Declared before world, so the folder is removed after world is gone.
    QTemporaryDir executable;
    World world;
};

// What counts is whether the new choice leads away from the language the running copy shows.
// Choosing "en" while English is shown is stored without a quit. No choice removes the stored list
// and leaves the decision to the system: with "de-AT" preferred the application relaunches, with
// English preferred it does not.
TEST(Interface, IsStoredAndRelaunchesOnlyWhenTheShownLanguageChanges)
{
    QTemporaryDir executable;
    struct Case {
        const char* name;
        std::function<void(FakePlatform&)> arrange;
        std::optional<QString> choice;
        QVariant stored; // invalid: removed
        bool relaunches;
    };
    // The chosen language leads the stored list and "en-US" follows; the "ko" stored beforehand is
    // gone.
    const QStringList en{"en", "en-US"};
    const QStringList de{"de", "en-US"};
    const Case cases[] = {
        {"the language in effect", [](FakePlatform&) {}, "en", en, false},
        {"the system while it prefers the language in effect",
            [](FakePlatform& p) { p.defaults.values.insert("AppleLanguages", QStringList{"de"}); }, std::nullopt, QVariant(), false},
        {"another language", [](FakePlatform&) {}, "de", de, true},
        {"the system while it prefers another", [](FakePlatform& p) { p.defaults.languages = {"de-AT"}; }, std::nullopt, QVariant(), true},
        {"the system with no shipped tables", [](FakePlatform& p) { p.bundle.localizationNames.clear(); }, std::nullopt,
            QVariant(), true},
    };
    for (const Case& c : cases) {
        World world;
        ASSERT_EQ(appLanguage(), "en");
        placeExecutable(world, executable);
        c.arrange(world.platform);
        world.platform.defaults.values.insert("AppleLanguages", QStringList{"ko"});
        const bool quit = quits([&] { SettingsForm::setInterface(c.choice); });

        EXPECT_EQ(world.platform.defaults.values.value("AppleLanguages").toStringList(), c.stored.toStringList()) << c.name;
        // An absent key and an empty list both read as an empty QStringList, so the key's presence
        // is checked separately.
        EXPECT_EQ(world.platform.defaults.values.contains("AppleLanguages"), c.stored.isValid()) << c.name;
        EXPECT_EQ(quit, c.relaunches) << c.name;
        ASSERT_EQ(world.platform.processes.started.size(), c.relaunches ? 1 : 0) << c.name;
        if (c.relaunches) {
            const auto& [program, arguments] = world.platform.processes.started.first();
            EXPECT_EQ(program, "/bin/sh");
            // In the script $0 is "sh", $1 the process to wait for, here 1000, and $2 the
            // executable. kill -0 sends no signal and only tells whether the process still exists,
            // asked again after 0.1 s. exec then turns the shell into the new copy, so no shell is
            // left behind.
            EXPECT_EQ(arguments, (QStringList{"-c", R"(while kill -0 "$1" 2>/dev/null; do sleep 0.1; done; exec "$2" -showsSettings YES)",
                                     "sh", "1000", world.platform.bundle.launch}))
                << c.name;
        }
    }
}

// A relaunch fails in two ways here: a process that does not start, and an executable that is not
// there. In both the application keeps running, and after the first the new language is seen to
// stay stored.
TEST_F(Form, InterfaceLanguageStaysStoredWhenNoRelaunchCanStart)
{
    SettingsForm form(world.service, SettingsTab::general);
    fake().processes.startFails = true;
    EXPECT_FALSE(quits([&] { form.setInterfaceCode("de"); })) << "a failed start keeps the application running";
    EXPECT_EQ(fake().defaults.values.value("AppleLanguages"), (QStringList{"de", "en-US"}));

    fake().processes.started.clear();
    fake().bundle.launch = executable.filePath("gone");
    // Going back to English first makes "de" a change again, since the form already holds it from
    // the step above.
    EXPECT_FALSE(quits([&] { form.setInterfaceCode("en"); form.setInterfaceCode("de"); }));
    EXPECT_TRUE(fake().processes.started.isEmpty()) << "nothing to start at a missing path";
}

TEST_F(Form, InterfacePickerStartsOnTheLanguageInEffectWhenTheApplicationOverridesIt)
{
    EXPECT_EQ(SettingsForm(world.service, SettingsTab::general).interface(), std::nullopt);
    // An override given for one launch is not the application's own choice.
    fake().defaults.arguments.insert("AppleLanguages", QStringList{"de"});
    EXPECT_EQ(SettingsForm(world.service, SettingsTab::general).interface(), std::nullopt);
    // The stored list starts with "ko", yet the picker shows "en": it names the language the
    // application really shows, not the first entry.
    fake().defaults.values.insert("AppleLanguages", QStringList{"ko", "de"});
    EXPECT_EQ(SettingsForm(world.service, SettingsTab::general).interface(), QString("en"));
}

TEST_F(Form, LoginSwitchTakesTheSystemsStatusOnlyWhenAChangeFails)
{
    struct Case {
        const char* name;
        bool initially;
        bool registerFails, unregisterFails;
        std::optional<bool> statusAfterFailure;
        bool wanted;
        bool shown;
        QStringList calls;
    };
    // A refused change is followed by the opposite call, and the switch then shows what the system
    // reports. Turning on with register refused gives register, unregister and status false, so
    // the switch falls back to off; turning off with unregister refused gives unregister, register
    // and status true, so it stays on.
    const Case cases[] = {
        {"on, registered", false, false, false, std::nullopt, true, true, {"register"}},
        {"on, refused", false, true, false, false, true, false, {"register", "unregister"}},
        {"on, refused, and the way back refused too", false, true, true, false, true, false, {"register", "unregister"}},
        {"off, unregistered", true, false, false, std::nullopt, false, false, {"unregister"}},
        {"off, refused while still registered", true, false, true, true, false, true, {"unregister", "register"}},
    };
    for (const Case& c : cases) {
        FakeLoginItem& item = fake().loginItem;
        item = FakeLoginItem();
        item.status = c.initially;
        item.registerFails = c.registerFails;
        item.unregisterFails = c.unregisterFails;
        item.statusAfterFailure = c.statusAfterFailure;
        SettingsForm form(world.service, SettingsTab::general);
        ASSERT_EQ(form.opensAtLogin(), c.initially) << c.name;
        form.setOpensAtLogin(c.wanted);
        EXPECT_EQ(form.opensAtLogin(), c.shown) << c.name;
        EXPECT_EQ(item.calls, c.calls) << c.name;
    }
    // A registration that succeeded stays on whatever the system says afterwards.
    fake().loginItem = FakeLoginItem();
    SettingsForm form(world.service, SettingsTab::general);
    form.setOpensAtLogin(true);
    fake().loginItem.status = false;
    form.setKey(true);
    EXPECT_TRUE(form.opensAtLogin());
}

TEST_F(Form, BecomingKeyRefreshesThePlanAndReReadsTheShortcutAndTheTerminal)
{
    SettingsForm general(world.service, SettingsTab::general);
    SettingsForm shortcuts(world.service, SettingsTab::shortcuts);
    SettingsForm plan(world.service, SettingsTab::plan);
    EXPECT_FALSE(shortcuts.shortcutIsTaken());
    EXPECT_FALSE(shortcuts.terminalEnabled());

    // Changed behind the window's back: a combination the system takes, and the integration.
    const KeyCombo taken{Qt::Key_Space, Qt::ControlModifier};
    fake().keys.takenBySystem << taken;
    Shortcuts::shared().set(HotKey::openBox, taken);
    TerminalIntegration::install();
    for (SettingsForm* f : {&general, &shortcuts, &plan})
        f->setKey(false);
    EXPECT_FALSE(shortcuts.shortcutIsTaken()) << "an inactive window changes nothing";
    EXPECT_FALSE(shortcuts.terminalEnabled());

    for (SettingsForm* f : {&general, &shortcuts, &plan})
        f->setKey(true);
    EXPECT_TRUE(shortcuts.shortcutIsTaken());
    EXPECT_TRUE(shortcuts.terminalEnabled());
    EXPECT_TRUE(general.terminalEnabled());
    // Three forms became key, but only the one on the plan tab asks the relay, so the count is 1
    // and not 3.
    ASSERT_TRUE(runUntil([&] { return world.statusQueries() == 1; }, 10000));

    // Staying key is no change; each new time it becomes key, the plan alone asks once more.
    for (SettingsForm* f : {&general, &shortcuts, &plan})
        f->setKey(true);
    for (SettingsForm* f : {&general, &shortcuts, &plan})
        f->setKey(false);
    fake().keys.takenBySystem.clear();
    for (SettingsForm* f : {&general, &shortcuts, &plan})
        f->setKey(true);
    EXPECT_FALSE(shortcuts.shortcutIsTaken()) << "the freed shortcut hides the note";
    ASSERT_TRUE(runUntil([&] { return world.statusQueries() == 2; }, 10000));
    runUntil([] { return false; }, 300);
    EXPECT_EQ(world.statusQueries(), 2);
    EXPECT_TRUE(plan.hasStatus());
}

TEST_F(Form, ComposeBoxRecorderShowsWhetherTheSystemTakesTheNewCombination)
{
    SettingsForm form(world.service, SettingsTab::shortcuts);
    const KeyCombo taken{Qt::Key_Space, Qt::ControlModifier};
    fake().keys.takenBySystem << taken;
    Shortcuts::shared().set(HotKey::openBox, taken);
    // The form is told of the change directly and reads the shortcut at once, without the window
    // having to become key again.
    form.openBoxChanged();
    EXPECT_TRUE(form.shortcutIsTaken());
    // The system still takes Ctrl+Space here; with no combination set there is nothing left to
    // clash.
    Shortcuts::shared().set(HotKey::openBox, std::nullopt);
    form.openBoxChanged();
    EXPECT_FALSE(form.shortcutIsTaken()) << "cleared";
    EXPECT_FALSE(SettingsTabs::needed(world.service));
}

TEST_F(Form, TerminalButtonInstallsAndRemovesAndSaysWhenItCannot)
{
    SettingsForm form(world.service, SettingsTab::shortcuts);
    ASSERT_FALSE(form.terminalEnabled());
    EXPECT_EQ(form.terminalNote(), "");

    // Without the script in the bundle nothing can be installed.
    const QString resources = fake().bundle.resources;
    fake().bundle.resources = resources + "/gone";
    form.toggleTerminal();
    EXPECT_FALSE(form.terminalEnabled());
    EXPECT_EQ(form.terminalNote(), "terminal.failed");
    const fs::path rc = world.rc();
    EXPECT_FALSE(fs::exists(rc) && slurp(rc).find(TerminalIntegration::start) != std::string::npos);

    fake().bundle.resources = resources;
    form.toggleTerminal();
    EXPECT_TRUE(form.terminalEnabled());
    EXPECT_EQ(form.terminalNote(), "terminal.restart");
    EXPECT_NE(slurp(rc).find(world.block()), std::string::npos);

    // A read-only start-up file is left alone: the button keeps its title.
    ::chmod(rc.c_str(), 0444);
    // The integration is on, so this press tries to take the block out; when that fails, the state
    // stays on and the failure is noted.
    form.toggleTerminal();
    ::chmod(rc.c_str(), 0644);
    EXPECT_TRUE(form.terminalEnabled());
    EXPECT_EQ(form.terminalNote(), "terminal.failed");
    form.toggleTerminal();
    EXPECT_FALSE(form.terminalEnabled());
    EXPECT_EQ(form.terminalNote(), "terminal.restart");
    EXPECT_EQ(slurp(rc).find(TerminalIntegration::start), std::string::npos);

    // zsh cannot say where it reads its start-up file: nothing is written anywhere.
    const std::string before = slurp(rc);
    world.environment.unset("ZDOTDIR");
    // With ZDOTDIR gone from the environment, zsh has to run .zshenv to learn the folder, and exit
    // 3 ends it there. The folder z, named before that, must not be used either, as the last check
    // shows.
    spill(world.home / ".zshenv", "ZDOTDIR=$HOME/z\nexit 3\n");
    form.toggleTerminal();
    EXPECT_TRUE(runUntil([&] { return form.terminalNote() == "terminal.failed"; }, 15000));
    EXPECT_FALSE(form.terminalEnabled());
    EXPECT_EQ(slurp(rc), before);
    EXPECT_FALSE(fs::exists(world.home / "z/.zshrc"));
}

// The start-up file changed behind the window: a press on the title shown before the window
// read the file again (or before it noticed) asked for what the file already holds, so it changes
// nothing and says nothing; a later press acts.
TEST_F(Form, TerminalPressOnAStaleTitleChangesNothing)
{
    TerminalIntegration::install();
    SettingsForm form(world.service, SettingsTab::shortcuts);
    form.setKey(true);
    ASSERT_TRUE(form.terminalEnabled());
    const fs::path rc = world.rc();
    const auto backups = world.backups().size();
    // A one-shot timer found by its object name. It runs for 500 ms after becoming key has changed
    // the title, and a press in that time is taken as meant for the old title.
    auto* turned = form.findChild<QTimer*>("terminalTurned");
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->interval(), 500);
    EXPECT_TRUE(turned->isSingleShot());
    const auto unchanged = [&](const std::string& text, bool enabled) {
        EXPECT_EQ(form.terminalEnabled(), enabled);
        EXPECT_EQ(form.terminalNote(), "");
        EXPECT_EQ(slurp(rc), text);
        EXPECT_EQ(world.backups().size(), backups);
    };

    // Taken out by hand; the click that brings the window back lands on "Turn Off".
    form.setKey(false);
    spill(rc, "export A=1\n");
    form.setKey(true);
    EXPECT_TRUE(turned->isActive());
    form.toggleTerminal();
    unchanged("export A=1\n", false);

    // Put back by hand while the window stays key: the press reaches the form before it notices.
    const std::string with = "export A=1\n" + world.block() + "\n";
    spill(rc, with);
    // The form still holds off from the step above, so the press means turning on; the file
    // already has the block, so only the title changes.
    form.toggleTerminal();
    unchanged(with, true);

    // Becoming key with nothing changed, or the moment gone by: the press acts.
    form.setKey(false);
    form.setKey(true);
    EXPECT_FALSE(turned->isActive());
    form.toggleTerminal();
    EXPECT_FALSE(form.terminalEnabled());
    EXPECT_EQ(form.terminalNote(), "terminal.restart");
    EXPECT_EQ(slurp(rc).find(TerminalIntegration::start), std::string::npos);

    form.setKey(false);
    spill(rc, with);
    form.setKey(true);
    // The block came back and turned the title to on, which started the timer; once it has run
    // out, the press is a real one and removes the block.
    ASSERT_TRUE(runUntil([&] { return !turned->isActive(); }, 5000));
    form.toggleTerminal();
    EXPECT_FALSE(form.terminalEnabled());
    EXPECT_EQ(slurp(rc).find(TerminalIntegration::start), std::string::npos);
}

TEST_F(Form, AccountIdentifierIsShortenedAndCopiedWhole)
{
    SettingsForm form(world.service, SettingsTab::plan);
    EXPECT_EQ(form.identifier(), "\u2013");
    EXPECT_FALSE(form.hasStatus());
    const qint64 before = fake().pasteboard.changeCount();
    form.copyIdentifier();
    EXPECT_EQ(fake().pasteboard.changeCount(), before) << "nothing to copy without a status";
    EXPECT_FALSE(form.copied());

    world.refresh();
    // Eight characters are shown: "0123456789abcdef" becomes "01234567". The copy below holds all
    // sixteen.
    EXPECT_EQ(form.identifier(), "01234567");
    form.copyIdentifier();
    const auto items = fake().pasteboard.items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first(), (Pasteboard::Item{{fake().pasteboard.plainTextType(), "0123456789abcdef"}}))
        << "plain text only, no transient marker";
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(form.copied());
    ASSERT_FALSE(fake().announcer.spoken.isEmpty());
    EXPECT_EQ(fake().announcer.spoken.last(), "settings.copied");
    // A second press does not push the reset back: the first reset, 1.5 s on, ends it.
    runUntil([] { return false; }, 500);
    form.copyIdentifier();
    EXPECT_TRUE(runUntil([&] { return !form.copied(); }, 5000));
    EXPECT_GE(clock.elapsed(), 1500);
    // Had the press at 500 ms started the wait again, the reset would come at 500 + 1500 = 2000
    // ms, so staying below 2000 shows it did not.
    EXPECT_LT(clock.elapsed(), 2000);

    world.relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"abc"})"});
    world.refresh();
    EXPECT_EQ(form.identifier(), "abc");
}

TEST_F(Form, DeletionSaysWhetherTheRelayDeletedTheData)
{
    struct Case {
        const char* name;
        int status;
        const char* result;
    };
    const Case cases[] = {
        {"deleted", 204, "settings.delete.done"},
        {"a plain success is not a deletion", 200, "settings.delete.failed"},
        {"refused", 500, "settings.delete.failed"},
    };
    for (const Case& c : cases) {
        world.relay.answer("/v1/account", RelayStandIn::Answer{.status = c.status});
        // A new form starts with an empty result, so the wait below cannot be met by the previous
        // case.
        SettingsForm form(world.service, SettingsTab::plan);
        form.setAsksToDelete(true);
        form.deleteData();
        EXPECT_TRUE(runUntil([&] { return form.deleteResult() != ""; }, 10000)) << c.name;
        EXPECT_EQ(form.deleteResult(), c.result) << c.name;
    }
    // Without a relay address no request can be made; this has to end in the failure text too, not
    // in silence.
    fake().bundle.infoValues.remove("RelayURL");
    SettingsForm form(world.service, SettingsTab::plan);
    form.deleteData();
    EXPECT_TRUE(runUntil([&] { return form.deleteResult() == "settings.delete.failed"; }, 10000)) << "no relay";
}

TEST_F(Form, FooterNamesTheVersionAndTheSitesPages)
{
    {
        SettingsForm form(world.service, SettingsTab::plan);
        EXPECT_EQ(form.version(), "Corvane 2.5");
        EXPECT_TRUE(form.links().isEmpty()) << "no site, no links";
        EXPECT_EQ(form.updateAddress(), "");
    }
    fake().bundle.infoValues.remove("CFBundleShortVersionString");
    fake().bundle.infoValues.insert("SiteURL", "https://corvane.example/%@/");
    // The "%@" gives way to the language shown, "en", and the page's name is added, so the support
    // link ends in "/en/support".
    SettingsForm form(world.service, SettingsTab::plan);
    EXPECT_EQ(form.version(), "Corvane ");
    QStringList titles, addresses;
    for (const QVariant& link : form.links()) {
        titles << link.toMap().value("title").toString();
        addresses << link.toMap().value("address").toString();
    }
    EXPECT_EQ(titles, (QStringList{"settings.support", "settings.privacy", "settings.terms"}));
    EXPECT_EQ(addresses.first(), "https://corvane.example/en/support");
    EXPECT_EQ(form.updateAddress(), "https://corvane.example/en/");
    form.open(addresses.last());
    EXPECT_EQ(fake().workspace.opened, QList<QUrl>{QUrl("https://corvane.example/en/terms")});
}

} // namespace
