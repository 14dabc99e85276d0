#include "Desk.h"
#include "XGrab.h"

using namespace corvane::test;
using namespace corvane::test::settings;

namespace {

const char* const blockStart = "# >>> Corvane terminal integration >>>";
const QString restartNote = QStringLiteral("Open a new terminal window for the change to take effect.");
const QString failedNote = QStringLiteral("The zsh start-up file could not be changed.");

Desk::Options onShortcuts(bool ownHome = false)
{
    Desk::Options options;
    options.defaults.insert("settingsTab", "shortcuts");
    options.ownHome = ownHome;
    return options;
}

} // namespace

// In a home folder of its own: the button adds the block to the user's start-up file and takes
// it out again, each time with the note; a start-up file that may not be written gets the
// failure note and the button keeps its title.
TEST(Shortcuts, TerminalSwitchInstallsAndRemovesTheBlockWithItsNote)
{
    RelayStandIn relay;
    relay.answer("/v1/status", knownStatus());
    Desk desk(relay, onShortcuts(true));
    const QString zshrc = desk.home() + "/.zshrc";
    spill(zshrc, "setopt no_beep\n");
    ASSERT_FALSE(desk.await(settingsTitle, "Turn On").isEmpty());

    ASSERT_TRUE(desk.click(settingsTitle, "Turn On"));
    ASSERT_TRUE(waitFor([&] { return slurp(zshrc).contains(blockStart); }, 10000));
    EXPECT_TRUE(slurp(zshrc).startsWith("setopt no_beep\n"));
    EXPECT_TRUE(QFile::exists(desk.home() + "/.local/share/Corvane/Terminal/integration.zsh"));
    QList<Element> shown = desk.await(settingsTitle, "Turn Off");
    EXPECT_TRUE(named(shown, restartNote)) << texts(shown).toStdString();

    ASSERT_TRUE(desk.click(settingsTitle, "Turn Off"));
    ASSERT_TRUE(waitFor([&] { return !slurp(zshrc).contains(blockStart); }, 10000));
    // The line break that followed the block stays.
    EXPECT_EQ(slurp(zshrc), "setopt no_beep\n\n");
    shown = desk.await(settingsTitle, "Turn On");
    EXPECT_TRUE(named(shown, restartNote)) << texts(shown).toStdString();

    QFile::setPermissions(zshrc, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    ASSERT_TRUE(desk.click(settingsTitle, "Turn On"));
    shown = desk.await(settingsTitle, failedNote);
    EXPECT_FALSE(shown.isEmpty()) << texts(window(desk.pid(), settingsTitle)).toStdString();
    EXPECT_TRUE(named(shown, "Turn On"));
    EXPECT_FALSE(named(shown, restartNote));
    EXPECT_EQ(slurp(zshrc), "setopt no_beep\n\n");
    Desk::shot(settingsTitle, "settings-shortcuts-terminal-failed");
}

// The start-up file changed by hand while another window had the keyboard: once the settings
// window is key again the button says what the file holds, also when the click that brings the
// window back lands on the button itself: that click changes nothing and reports nothing.
TEST(Shortcuts, TerminalSwitchFollowsTheStartupFileWhenTheWindowBecomesKey)
{
    RelayStandIn relay;
    relay.answer("/v1/status", knownStatus());
    Desk desk(relay, onShortcuts(true));
    const QString zshrc = desk.home() + "/.zshrc";
    const QByteArray block = QByteArray(blockStart) + "\n# <<< Corvane terminal integration <<<\n";
    spill(zshrc, "setopt no_beep\n" + block);
    ASSERT_FALSE(desk.await(settingsTitle, "Turn Off").isEmpty());
    const QString settings = Desk::xwindow(settingsTitle);
    // The launch puts the integration's own block in place of this one, with a backup.
    const auto backups = [&] {
        return QDir(desk.home() + "/.local/share/Corvane/Terminal").entryList({"zshrc-*.backup"}, QDir::Files);
    };
    const QStringList launched = backups();

    QProcess elsewhere;
    elsewhere.start("xterm", {"-title", "corvane-elsewhere", "-e", "sleep", "300"});
    const QString other =
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^corvane-elsewhere$"}).section(u'\n', 0, 0);
    ASSERT_FALSE(other.isEmpty());
    const auto away = [&](const QByteArray& text) {
        xdotool({"windowactivate", "--sync", other});
        QThread::msleep(300);
        spill(zshrc, text);
    };

    // Taken out by hand, then the window is clicked back on its stale button.
    away("setopt no_beep\n");
    ASSERT_TRUE(desk.click(settingsTitle, "Turn Off"));
    QList<Element> shown = desk.await(settingsTitle, "Turn On", 10000);
    EXPECT_FALSE(shown.isEmpty()) << texts(window(desk.pid(), settingsTitle)).toStdString();
    QThread::msleep(500);
    shown = window(desk.pid(), settingsTitle);
    EXPECT_FALSE(named(shown, restartNote)) << "a press on a stale button reported a change";
    EXPECT_EQ(slurp(zshrc), "setopt no_beep\n");

    // Put back by hand: the window becoming key is enough.
    away("setopt no_beep\n" + block);
    xdotool({"windowactivate", "--sync", settings});
    EXPECT_FALSE(desk.await(settingsTitle, "Turn Off", 10000).isEmpty())
        << texts(window(desk.pid(), settingsTitle)).toStdString();
    EXPECT_EQ(slurp(zshrc), "setopt no_beep\n" + block);
    EXPECT_EQ(backups(), launched) << "the start-up file was rewritten";
    elsewhere.kill();
    elsewhere.waitForFinished(3000);
}

// A combination recorded in the settings opens the compose box at once; cleared, it does not and
// the key is let go.
TEST(Shortcuts, RecordedShortcutOpensTheComposeBoxAndCanBeCleared)
{
    RelayStandIn relay;
    relay.answer("/v1/status", knownStatus());
    Desk desk(relay, onShortcuts());
    ASSERT_FALSE(desk.await(settingsTitle, "Compose box").isEmpty());
    ASSERT_TRUE(waitFor([&] { return desk.defaults().contains("shortcut.openBox"); }, 10000));
    const QJsonValue initial = desk.defaults().value("shortcut.openBox");
    xdotool({"windowactivate", "--sync", Desk::xwindow(settingsTitle)});

    ASSERT_TRUE(desk.click(settingsTitle, "Compose box"));
    const auto listening = [](const QList<Element>& e) { return described(e, "Press keys…").has_value(); };
    EXPECT_FALSE(desk.await(settingsTitle, listening).isEmpty()) << "the recorder is not listening";
    xdotool({"key", "ctrl+alt+k"});
    ASSERT_TRUE(waitFor([&] { return desk.defaults().value("shortcut.openBox") != initial; }, 10000));
    const uint16_t ctrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    EXPECT_TRUE(waitFor([&] { return !otherClientCanGrab('k', ctrlAlt); }, 5000)) << "the recorded key is not grabbed";

    xdotool({"key", "ctrl+alt+k"});
    EXPECT_TRUE(waitFor([] { return !box::boxWindow().isEmpty(); }, 10000)) << "the recorded hot key did not open the box";
    xdotool({"key", "Escape"});
    ASSERT_TRUE(waitFor([] { return box::boxWindow().isEmpty(); }, 10000));

    // The first Clear belongs to the compose box's recorder.
    xdotool({"windowactivate", "--sync", Desk::xwindow(settingsTitle)});
    ASSERT_TRUE(desk.click(settingsTitle, "Clear", 0));
    const auto empty = [](const QList<Element>& e) {
        const auto r = control(e, "Compose box");
        return r && r->description == "Record Shortcut";
    };
    EXPECT_FALSE(desk.await(settingsTitle, empty).isEmpty()) << "the recorder still shows a combination";
    // The key goes back to the desktop: other programs may take it again.
    EXPECT_TRUE(waitFor([&] { return otherClientCanGrab('k', ctrlAlt); }, 5000)) << "a cleared hot key is still grabbed";
    xdotool({"key", "ctrl+alt+k"});
    QThread::msleep(1500);
    EXPECT_TRUE(box::boxWindow().isEmpty()) << "a cleared hot key still opens the box";
}
