// The terminal bridge against a real xterm running zsh with the installed integration: the bridge
// writes its ticket and types Control-X Control-E through the X server, the staged helper answers
// from inside the terminal, and the answer lands on the command line or in the coding
// assistant's editor file. xterm exposes nothing over accessibility, so focus is its front pid.

#include "AppProcess.h"
#include "ShellFiles.h"
#include "FakePlatform.h"
#include "StartupFolder.h"
#include "Platform/Linux/LinuxKeyboard.h"
#include "Platform/Linux/LinuxProcesses.h"
#include "Platform/Linux/LinuxWorkspace.h"
#include "Terminal.h"

#include "../../TerminalHelper/Helper.h"

#include <QFile>
#include <QProcess>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;
using Draft = TerminalBridge::Draft;

namespace {

QString xdotool(const QStringList& arguments)
{
    return run(QStringLiteral("xdotool"), arguments, 15000).trimmed();
}

struct Outcome {
    bool done = false;
    std::shared_ptr<Draft> draft;
};

Task<void> captureInto(TerminalBridge* bridge, qint64 front, Outcome* out)
{
    out->draft = co_await bridge->capture(front, nullptr);
    out->done = true;
}

Task<void> replaceInto(std::shared_ptr<Draft> draft, QString text, std::optional<bool>* out)
{
    *out = co_await draft->replace(std::move(text));
}

class XtermZsh : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!inDesktopSession())
            GTEST_SKIP() << "needs the desktop session";
        char pattern[] = "/tmp/cwb-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(root / "home");
        fs::create_directories(root / "bin");
        setenv("CORVANE_BRIDGE_DIRECTORY", (root / "b").c_str(), 1);
        setenv("ZDOTDIR", (root / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        // Each prompt leaves a mark, so that the test knows when zsh reads keys again.
        spill(root / "home/.zshrc",
            "PS1='%% '\nprecmd() { print -n . >> " + (root / "prompts").string() + " }\npath=(" +
                (root / "bin").string() + " $path)\n");
        platform.bundle.resources = CORVANE_STAGE_DIR "/share/corvane";
        platform.bundle.helper = CORVANE_STAGE_DIR "/libexec/corvane/CorvaneBridge";
        ASSERT_TRUE(probeStartupFolder());
        TerminalIntegration::install();

        platform::Processes::install(&processes);
        workspace = std::make_unique<platform::LinuxWorkspace>();
        keyboard = std::make_unique<platform::LinuxKeyboard>();
        platform::Workspace::install(workspace.get());
        platform::Keyboard::install(keyboard.get());
    }

    void TearDown() override
    {
        if (xterm.state() != QProcess::NotRunning) {
            xterm.kill();
            xterm.waitForFinished(5000);
        }
        platform::Keyboard::install(&platform.keyboard);
        platform::Workspace::install(&platform.workspace);
        platform::Processes::install(&platform.processes);
        std::error_code ignored;
        if (!root.empty() && !qEnvironmentVariableIsSet("KEEP"))
            fs::remove_all(root, ignored);
    }

    std::size_t prompts() const { return slurp(root / "prompts").size(); }

    // An xterm in front with zsh at its first prompt; false when it did not come up.
    bool startXterm(const QStringList& command = {"zsh", "-i"})
    {
        xterm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xterm.start("xterm", QStringList{"-title", "WriteBackTerm", "-e"} + command);
        window = xdotool({"search", "--sync", "--onlyvisible", "--name", "^WriteBackTerm$"}).section(u'\n', 0, 0);
        if (window.isEmpty())
            return false;
        xdotool({"windowactivate", "--sync", window});
        return runUntil([&] {
            const auto front = workspace->front();
            return front && front->pid == xterm.processId();
        }, 15000);
    }

    // Types `text` at the next prompt.
    void type(const QString& text)
    {
        ASSERT_TRUE(runUntil([&] { return prompts() > 0; }, 20000)) << "no prompt";
        xdotool({"type", "--delay", "20", text});
    }

    Outcome capture()
    {
        Outcome outcome;
        Job::start(captureInto(&bridge, xterm.processId(), &outcome));
        EXPECT_TRUE(runUntil([&] { return outcome.done; }, 15000));
        return outcome;
    }

    bool replace(const std::shared_ptr<Draft>& draft, const QString& text)
    {
        std::optional<bool> applied;
        Job::start(replaceInto(draft, text, &applied));
        EXPECT_TRUE(runUntil([&] { return applied.has_value(); }, 15000));
        return applied.value_or(false);
    }

    FakePlatform platform;
    platform::LinuxProcesses processes;
    std::unique_ptr<platform::LinuxWorkspace> workspace;
    std::unique_ptr<platform::LinuxKeyboard> keyboard;
    fs::path root;
    QProcess xterm;
    QString window;
    TerminalBridge bridge;
};

} // namespace

// The command line goes to the bridge and the answer comes back into it: run, it does what the
// answer says.
TEST_F(XtermZsh, CommandLineReplaced)
{
    ASSERT_TRUE(startXterm());
    type("echo draft words");
    const std::size_t before = prompts();
    const Outcome outcome = capture();
    ASSERT_TRUE(outcome.draft) << "no draft from the helper";
    EXPECT_EQ(outcome.draft->text(), "echo draft words");
    EXPECT_FALSE(fs::exists(root / "b/pending"));

    const QString answer = QStringLiteral("echo 'ersetzt \u00e4' > ") + QString::fromStdString((root / "out").string());
    EXPECT_TRUE(replace(outcome.draft, answer));
    xdotool({"key", "Return"});
    ASSERT_TRUE(runUntil([&] { return fs::exists(root / "out") && prompts() > before; }, 15000));
    EXPECT_EQ(slurp(root / "out"), "ersetzt \u00e4\n");
}

// The coding assistant's external editor: only the reply below the marker is the draft, and only
// it is replaced.
TEST_F(XtermZsh, AssistantEditorReplyReplaced)
{
    const std::string header = std::string(Helper::notepadHeader);
    const std::string marker = std::string(Helper::notepadMarker);
    spill(root / "bin/claude", assistantScript, 0755);
    spill(root / "bin/template", header + "The earlier answer.\n" + marker + "meine Antwort");
    ASSERT_TRUE(startXterm());
    type("claude " + QString::fromStdString((root / "draft.md").string()));
    xdotool({"key", "Return"});
    // The stand-in reads keys from now on.
    ASSERT_TRUE(runUntil([&] { return fs::exists(root / "ready"); }, 15000));
    const Outcome outcome = capture();
    ASSERT_TRUE(outcome.draft) << "no draft from the editor";
    EXPECT_EQ(outcome.draft->text(), "meine Antwort");
    EXPECT_TRUE(replace(outcome.draft, "my answer"));
    ASSERT_TRUE(runUntil([&] { return fs::exists(root / "after"); }, 15000));
    EXPECT_EQ(slurp(root / "after"), header + "The earlier answer.\n" + marker + "my answer");
}

// The shell takes the keys but its helper never connects: nothing after the deadline, and no
// ticket is left.
TEST_F(XtermZsh, NoHelperLeavesNoTicket)
{
    std::ofstream(root / "home/.zshrc", std::ios::app) << "typeset -g CORVANE_HELPER=/bin/false\n";
    ASSERT_TRUE(startXterm());
    type("echo waiting");
    const Outcome outcome = capture();
    EXPECT_FALSE(outcome.draft);
    EXPECT_FALSE(fs::exists(root / "b/pending"));
}

// A helper started outside the terminal's process tree gets "cancel" and the capture goes on to
// take the terminal's own helper.
TEST_F(XtermZsh, HelperFromAnotherTreeRefused)
{
    // The terminal's own helper takes a moment to start, so that the other one comes first.
    spill(root / "bin/slow-helper", "#!/bin/sh\nsleep 1\nexec " CORVANE_STAGE_DIR "/libexec/corvane/CorvaneBridge \"$@\"\n", 0755);
    std::ofstream(root / "home/.zshrc", std::ios::app) << "typeset -g CORVANE_HELPER=" << (root / "bin/slow-helper").string() << "\n";
    ASSERT_TRUE(startXterm());
    type("echo mine");
    Outcome outcome;
    QProcess intruder;
    Job::start(captureInto(&bridge, xterm.processId(), &outcome));
    ASSERT_TRUE(fs::exists(root / "b/pending"));
    intruder.start(CORVANE_STAGE_DIR "/libexec/corvane/CorvaneBridge", {"--shell"});
    intruder.write("echo intruder");
    intruder.closeWriteChannel();
    ASSERT_TRUE(runUntil([&] { return intruder.state() == QProcess::NotRunning; }, 10000));
    EXPECT_NE(intruder.exitCode(), 0);
    EXPECT_TRUE(intruder.readAllStandardOutput().isEmpty());
    ASSERT_TRUE(runUntil([&] { return outcome.done; }, 15000));
    ASSERT_TRUE(outcome.draft) << "the terminal's own helper was not taken";
    EXPECT_EQ(outcome.draft->text(), "echo mine");
    outcome.draft->cancel();
}
