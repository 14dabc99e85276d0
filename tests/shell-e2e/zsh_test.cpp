// Control-X Control-E in a real interactive zsh inside a private tmux server, with the installed
// integration, the built helper and this test playing the application's side of the bridge, under
// start-up files such as users have.

#include "../terminal/Environment.h"
#include "ShellFiles.h"
#include "FakePlatform.h"
#include "StartupFolder.h"
#include "Platform/Linux/LinuxProcesses.h"
#include "Terminal.h"
#include "TerminalForeground.h"

#include <TerminalProtocol/TerminalWire.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string repeat(std::string_view piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// The notepad layout that the coding assistant writes into its editor file.
const std::string header = "# " + repeat("\u2500", 3) + " Claude's last response (for reference; removed on save) " +
    repeat("\u2500", 3) + "\n";
const std::string marker = "# " + repeat("\u2500", 3) + " Write your reply below this line " + repeat("\u2500", 26) + "\n\n";

// The user's own editor: writes a known command line.
const char* ownEditor = "#!/bin/sh\nprintf 'echo from-own-editor' > \"$1\"\n";

std::optional<pid_t> parentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent;
    if (!(rest >> state >> parent))
        return std::nullopt;
    return parent;
}

bool descends(pid_t pid, pid_t ancestor)
{
    for (int hop = 0; hop < 64 && pid > 1; ++hop) {
        if (pid == ancestor)
            return true;
        const auto parent = parentOf(pid);
        if (!parent)
            return false;
        pid = *parent;
    }
    return false;
}

struct Arrival {
    TerminalWire::Request request;
    std::shared_ptr<TerminalWire::Connection> connection;
};

// The user's start-up file around our block, and what stands where the helper should be.
struct Rc {
    std::string before; // lines of .zshrc ahead of the block
    std::string after{}; // lines after it
    enum class Helper { real, missing, notExecutable, exits126 } helper = Helper::real;
};

class ZshInTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cse-XXXXXX";
        root = ::mkdtemp(pattern);
        bridge = root / "b";
        environment.set("CORVANE_BRIDGE_DIRECTORY", bridge.string());
        environment.set("ZDOTDIR", (root / "home").string());
        environment.set("XDG_DATA_HOME", (root / "data").string());
        fs::create_directories(root / "home");
        fs::create_directories(root / "bin");
        spill(root / "bin/claude", assistantScript, 0755);
        spill(root / "bin/template", header + "The earlier answer.\n" + marker + "draft of the reply");
        spill(root / "own-editor", ownEditor, 0755);
        spill(root / "bin/other-editor", "#!/bin/sh\nprintf 'echo from-other-editor' > \"$1\"\n", 0755);
        spill(root / "bin/vi", "#!/bin/sh\nprintf 'echo from-vi' > \"$1\"\n", 0755);
        listener = std::make_unique<TerminalWire::Listener>(
            bridge, [this](TerminalWire::Request request, std::shared_ptr<TerminalWire::Connection> connection) {
                std::lock_guard guard(lock);
                arrivals.push_back({std::move(request), std::move(connection)});
                arrived.notify_all();
            });
    }

    // Installs with the real installer around the user's own lines, then starts an interactive zsh
    // in a private tmux server whose socket lies in the test's own folder.
    void start(const Rc& rc = {})
    {
        // The test's own environment may name editors; each case sets its own.
        spill(root / "home/.zshrc",
              "PS1='%% '\nRPS1=\nPROMPT_EOL_MARK=\nunset VISUAL EDITOR\nexport VISUAL=" +
                  (root / "own-editor").string() + "\npath=(" + (root / "bin").string() + " $path)\n" +
                  rc.before,
              0644);
        platform.bundle.resources = CORVANE_SOURCE_DIR "/App/Resources";
        platform.bundle.helper = CORVANE_BRIDGE_BINARY;
        const fs::path stand = root / "app/CorvaneBridge";
        if (rc.helper != Rc::Helper::real) {
            fs::create_directories(stand.parent_path());
            spill(stand, rc.helper == Rc::Helper::exits126 ? "#!/bin/sh\nexit 126\n" : "#!/bin/sh\nexit 0\n", 0755);
            platform.bundle.helper = QString::fromStdString(stand.string());
        }
        ASSERT_TRUE(probeStartupFolder());
        TerminalIntegration::install();
        if (rc.helper == Rc::Helper::missing)
            fs::remove(stand); // the application was removed, its block left behind
        if (rc.helper == Rc::Helper::notExecutable)
            ::chmod(stand.c_str(), 0644);
        std::ofstream(root / "home/.zshrc", std::ios::app) << rc.after;

        server = (root / "tmux").string();
        ASSERT_TRUE(tmux({"new-session", "-d", "-s", "t", "-x", "250", "-y", "50", "zsh", "-i"}));
        ASSERT_TRUE(waitForLine("% ")) << screen();
        terminal = std::stoi(tmuxOutput({"display-message", "-p", "-t", "t", "#{pid}"}));
    }

    void TearDown() override
    {
        tmux({"kill-server"});
        listener.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    bool tmux(const QStringList& arguments)
    {
        QProcess process;
        process.start("tmux", QStringList{"-S", QString::fromStdString(server), "-f", "/dev/null"} + arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    std::string tmuxOutput(const QStringList& arguments)
    {
        QProcess process;
        process.start("tmux", QStringList{"-S", QString::fromStdString(server), "-f", "/dev/null"} + arguments);
        process.waitForFinished(10000);
        return process.readAllStandardOutput().toStdString();
    }

    std::string screen() { return tmuxOutput({"capture-pane", "-p", "-t", "t"}); }

    std::vector<std::string> lines(bool history = false)
    {
        std::vector<std::string> found;
        std::istringstream text(history ? tmuxOutput({"capture-pane", "-p", "-S", "-", "-t", "t"}) : screen());
        for (std::string line; std::getline(text, line);)
            if (!line.empty())
                found.push_back(line);
        return found;
    }

    // Waits until the last non-empty line of the pane reads `line` (the pane keeps no trailing blanks).
    bool waitForLine(std::string line, std::chrono::milliseconds patience = 10s)
    {
        while (line.ends_with(' '))
            line.pop_back();
        const auto until = std::chrono::steady_clock::now() + patience;
        do {
            const auto seen = lines();
            if (!seen.empty() && seen.back() == line)
                return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    bool showsLine(const std::string& line, std::chrono::milliseconds patience = 10s)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        do {
            for (const auto& seen : lines())
                if (seen == line)
                    return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // Presses Return and waits for a line of output that starts with `tag`, then the next prompt.
    std::string enter(const std::string& tag)
    {
        press({"Enter"});
        const auto until = std::chrono::steady_clock::now() + 10s;
        do {
            const auto seen = lines();
            if (seen.size() >= 2 && seen.back() == "%" && seen[seen.size() - 2].starts_with(tag))
                return seen[seen.size() - 2];
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        ADD_FAILURE() << "no line starting with " << tag << "\n" << screen();
        return {};
    }

    std::string run(const std::string& command, const std::string& tag)
    {
        type(command);
        return enter(tag);
    }

    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience = 10s)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!condition() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        return condition();
    }

    // Waits until `line` has appeared `count` times since the shell started.
    bool waitForCount(const std::string& line, long count, std::chrono::milliseconds patience = 10s)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        do {
            const auto seen = lines(true);
            if (std::count(seen.begin(), seen.end(), line) >= count)
                return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // The user's editor variables, and every variable of ours, as the shell has them now.
    std::string state()
    {
        std::string line = run("() { emulate -L zsh; print -r -- \"state ${(t)VISUAL}=${VISUAL-} "
                               "${(t)EDITOR}=${EDITOR-} ${(k)parameters[(I)(_corvane|CORVANE)*]}\"; }",
                               "state ");
        // The names in a fixed order, whatever the shell's collation.
        std::istringstream words(line);
        std::vector<std::string> names;
        std::string visual, editor;
        words >> line >> visual >> editor;
        for (std::string name; words >> name;)
            names.push_back(name);
        std::sort(names.begin(), names.end());
        line = visual + " " + editor;
        for (const auto& name : names)
            line += " " + name;
        return line;
    }

    // Lines on the terminal other than an empty prompt, the state lines and the lines the case
    // expects (its command lines and their output): what the script may never print. A message
    // printed while the line editor runs ends up on a prompt line, so those are compared whole.
    std::vector<std::string> strayLines(const std::vector<std::string>& expected)
    {
        std::vector<std::string> stray;
        for (const auto& line : lines(true))
            if (line != "%" && !line.starts_with("state ") && !line.starts_with("% () { emulate -L zsh; print") &&
                std::find(expected.begin(), expected.end(), line) == expected.end())
                stray.push_back(line);
        return stray;
    }

    void type(const std::string& text)
    {
        ASSERT_TRUE(tmux({"send-keys", "-t", "t", "-l", QString::fromStdString(text)}));
    }
    void press(const QStringList& keys) { ASSERT_TRUE(tmux(QStringList{"send-keys", "-t", "t"} + keys)); }

    // What the application writes before it types the keys; removed once the helper has come.
    std::string leaveTicket()
    {
        const std::string token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        const fs::path temporary = bridge / "pending.new";
        spill(temporary, TerminalWire::encode(TerminalWire::Ticket{token, TerminalWire::now() + 30s}), 0600);
        fs::rename(temporary, bridge / "pending");
        return token;
    }

    std::optional<Arrival> nextArrival(std::chrono::milliseconds patience = 15s)
    {
        std::unique_lock guard(lock);
        if (!arrived.wait_for(guard, patience, [this] { return !arrivals.empty(); }))
            return std::nullopt;
        Arrival arrival = std::move(arrivals.front());
        arrivals.pop_front();
        fs::remove(bridge / "pending");
        return arrival;
    }

    void expectFromTheTerminal(const Arrival& arrival, const std::string& token, const std::string& kind)
    {
        EXPECT_EQ(arrival.request.token, token);
        EXPECT_EQ(arrival.request.kind, kind);
        const auto peer = arrival.connection->peerPID();
        ASSERT_TRUE(peer.has_value());
        EXPECT_TRUE(descends(*peer, terminal)) << "the helper runs outside the terminal's process tree";
    }

    // Leaves a ticket, types the keys as the application does, and takes the helper's request.
    std::optional<Arrival> capture(const std::string& kind, const std::string& text)
    {
        const std::string token = leaveTicket();
        press({"C-x", "C-e"});
        auto arrival = nextArrival();
        if (!arrival) {
            ADD_FAILURE() << "the helper never came\n" << screen();
            return arrival;
        }
        expectFromTheTerminal(*arrival, token, kind);
        EXPECT_EQ(arrival->request.text, text);
        return arrival;
    }

    // The application's side of a rewrite: replace, then wait for the helper's acknowledgement.
    void answer(Arrival& arrival, const std::string& text)
    {
        arrival.connection->timeout(10);
        arrival.connection->send(TerminalWire::Reply("replace", text));
        EXPECT_EQ(arrival.connection->receive<TerminalWire::Reply>().status, "applied");
    }

    Environment environment;
    FakePlatform platform;
    fs::path root, bridge;
    std::string server;
    pid_t terminal = 0;
    std::unique_ptr<TerminalWire::Listener> listener;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Arrival> arrivals;
};

} // namespace

TEST_F(ZshInTmux, TheCommandLineIsReplacedByTheAnswer)
{
    start();
    type("echo hello   world");
    ASSERT_TRUE(waitForLine("% echo hello   world"));
    const std::string token = leaveTicket();
    press({"C-x", "C-e"});

    auto arrival = nextArrival();
    ASSERT_TRUE(arrival) << screen();
    expectFromTheTerminal(*arrival, token, "shell");
    EXPECT_EQ(arrival->request.text, "echo hello   world");
    arrival->connection->timeout(10);
    // A trailing line feed of the answer is part of the new line too.
    arrival->connection->send(TerminalWire::Reply("replace", "print -r -- 'bonjour  monde'\n"));
    EXPECT_EQ(arrival->connection->receive<TerminalWire::Reply>().status, "applied");

    ASSERT_TRUE(waitForLine("% print -r -- 'bonjour  monde'")) << screen();
    type("print -r -- second");
    press({"Enter"});
    EXPECT_TRUE(waitForLine("% ")) << screen();
    EXPECT_TRUE(showsLine("bonjour  monde")) << screen();
    EXPECT_TRUE(showsLine("second")) << screen();
}

// The binding users commonly have on the keys: the line opens in their editor.
TEST_F(ZshInTmux, WithoutATicketTheKeysEditTheLineInTheUsersEditor)
{
    start({"autoload -Uz edit-command-line\nzle -N edit-command-line\nbindkey '^X^E' edit-command-line\n"});
    type("echo original");
    ASSERT_TRUE(waitForLine("% echo original"));
    press({"C-x", "C-e"});

    ASSERT_TRUE(waitForLine("% echo from-own-editor")) << screen();
    press({"Enter"});
    EXPECT_TRUE(showsLine("from-own-editor")) << screen();
    EXPECT_FALSE(nextArrival(200ms)) << "the helper must not connect without a ticket";
}

TEST_F(ZshInTmux, ACancelLeavesTheLine)
{
    start();
    type("echo keep me");
    ASSERT_TRUE(waitForLine("% echo keep me"));
    const std::string token = leaveTicket();
    press({"C-x", "C-e"});

    auto arrival = nextArrival();
    ASSERT_TRUE(arrival) << screen();
    expectFromTheTerminal(*arrival, token, "shell");
    arrival->connection->send(TerminalWire::Reply("cancel"));
    arrival->connection->close();

    // The line is still there and still editable.
    type(" too");
    ASSERT_TRUE(waitForLine("% echo keep me too")) << screen();
    press({"Enter"});
    EXPECT_TRUE(showsLine("keep me too")) << screen();
}

TEST_F(ZshInTmux, TheAssistantsEditorRewritesOnlyTheReply)
{
    start();
    const fs::path notes = root / "notes.md";
    type("claude " + notes.string());
    press({"Enter"});
    ASSERT_TRUE(waitForLine("assistant ready")) << screen();
    const std::string token = leaveTicket();
    press({"C-x", "C-e"});

    auto arrival = nextArrival();
    ASSERT_TRUE(arrival) << screen();
    expectFromTheTerminal(*arrival, token, "editor");
    EXPECT_EQ(arrival->request.text, "draft of the reply");
    arrival->connection->timeout(10);
    arrival->connection->send(TerminalWire::Reply("replace", "the rewritten reply"));
    EXPECT_EQ(arrival->connection->receive<TerminalWire::Reply>().status, "applied");

    ASSERT_TRUE(showsLine("came back: the rewritten reply")) << screen();
    EXPECT_TRUE(showsLine("editor status 0")) << screen();
    EXPECT_EQ(slurp(notes), header + "The earlier answer.\n" + marker + "the rewritten reply");

    // Back at the prompt the user's own editor is in place again, and nothing of ours is left.
    ASSERT_TRUE(waitForLine("% ")) << screen();
    type("print -r -- \"visual=[$VISUAL] editor=[${EDITOR-unset}] draft=[${CORVANE_DRAFT_EDITOR-unset}]\"");
    press({"Enter"});
    EXPECT_TRUE(showsLine("visual=[" + (root / "own-editor").string() + "] editor=[unset] draft=[unset]"))
        << screen();
}

TEST_F(ZshInTmux, WithoutATicketTheAssistantGetsTheUsersEditor)
{
    start();
    const fs::path notes = root / "notes.md";
    type("claude " + notes.string());
    press({"Enter"});
    ASSERT_TRUE(waitForLine("assistant ready")) << screen();
    press({"C-x", "C-e"});

    ASSERT_TRUE(showsLine("came back: echo from-own-editor")) << screen();
    EXPECT_TRUE(showsLine("editor status 0")) << screen();
    EXPECT_EQ(slurp(notes), "echo from-own-editor");
    EXPECT_FALSE(nextArrival(200ms));
}

namespace {

// Pieces of the users' start-up files; @ROOT@ stands for the test's folder.
const std::string hostileOptions =
    "setopt KSH_ARRAYS NO_UNSET ERR_EXIT WARN_CREATE_GLOBAL SH_WORD_SPLIT GLOB_SUBST SH_GLOB KSH_GLOB\n";
const std::string userWidget = "_user_edit() { BUFFER='print -r -- user widget ran'; }\nzle -N _user_edit\n";
const std::string userBinding = userWidget + "bindkey '^X^E' _user_edit\n";
// As zsh-vi-mode has it: a short key time-out and Control-X alone bound in command mode.
const std::string viMode = "bindkey -v\nKEYTIMEOUT=1\nbindkey -M vicmd '^X' vi-kill-eol\n"
                           "zle-keymap-select() { print -r -- $KEYMAP >| @ROOT@/keymap; }\nzle -N zle-keymap-select\n";
// A deferred loader: binds the keys from a hook that runs after the first prompt.
const std::string lateBinding = userWidget +
    "autoload -Uz add-zsh-hook\ntypeset -gi _user_prompts=0\n"
    "_user_late() { (( ++_user_prompts == 2 )) && bindkey '^X^E' _user_edit; return 0; }\n"
    "add-zsh-hook precmd _user_late\n";

std::string rooted(std::string text, const fs::path& root)
{
    for (std::size_t at; (at = text.find("@ROOT@")) != std::string::npos;)
        text.replace(at, 6, root.string());
    return text;
}

enum class Step { replace, fallBack, interrupt };

// The line that the keys leave with nothing pending, and what it prints.
struct FallBack {
    std::string line, output;
};
// zsh binds nothing to the pair: Control-X begins other bindings, so both keys go unheard.
const FallBack unchanged = {"echo original", "original"};
const FallBack userWidgetLine = {"print -r -- user widget ran", "user widget ran"};
// In vi insert mode Control-X is no prefix: it goes unheard, and Control-E is typed into the line.
const FallBack viInsert = {"echo original^E", "original"};
// In vi command mode Control-X alone is bound (here): it runs, and Control-E goes unheard.
const FallBack viCommand = {"echo origina", "origina"};

struct ShellCase {
    const char* id;
    Rc rc;
    std::vector<Step> steps;
    FallBack fallBack = unchanged;
    bool commandMode = false;                      // vi command mode when the keys come
    bool secondPrompt = false;                     // the keys come at the second prompt
};

const ShellCase shellCases[] = {
    {"DefaultSetUp", {}, {Step::replace, Step::fallBack}},
    {"HostileOptionsAndAUserWidget", {hostileOptions + userBinding}, {Step::replace, Step::fallBack}, userWidgetLine},
    {"AUserWidgetOnTheKeys", {userBinding}, {Step::replace, Step::fallBack}, userWidgetLine},
    {"AStringOnTheKeys", {"bindkey -s '^X^E' ' macro'\n"}, {Step::replace, Step::fallBack},
     {"echo original macro", "original macro"}},
    {"AStringOnControlXAlone", {"bindkey -s '^X' 'X'\n"}, {Step::replace, Step::fallBack},
     {"echo originalX", "originalX"}},
    {"EmulateSh", {"emulate sh\n" + userBinding}, {Step::replace, Step::fallBack}, userWidgetLine},
    {"EmulateKsh", {"emulate ksh\n" + userBinding}, {Step::replace, Step::fallBack}, userWidgetLine},
    {"ViInsertMode", {viMode}, {Step::replace, Step::fallBack}, viInsert},
    {"ViCommandMode", {viMode}, {Step::replace, Step::fallBack}, viCommand, true},
    {"BlockSourcedTwice",
     {userBinding, "source @ROOT@/data/Corvane/Terminal/integration.zsh\n"},
     {Step::replace, Step::fallBack},
     userWidgetLine},
    {"AHookBindsTheKeysAfterTheFirstPrompt",
     {"", lateBinding},
     {Step::replace, Step::fallBack},
     userWidgetLine,
     false,
     true},
    {"HelperGone", {userBinding, "", Rc::Helper::missing}, {Step::fallBack}, userWidgetLine},
    {"HelperNotExecutable", {"", "", Rc::Helper::notExecutable}, {Step::fallBack}},
    {"HelperCannotRun", {"", "", Rc::Helper::exits126}, {Step::fallBack}},
    {"ControlCWhileWaiting", {hostileOptions}, {Step::interrupt, Step::replace}},
};

void PrintTo(const ShellCase& c, std::ostream* out)
{
    *out << c.id;
}

class ShellCases : public ZshInTmux, public ::testing::WithParamInterface<ShellCase> {};

} // namespace

// Each start-up file: with a rewrite pending the line is replaced, with none the keys do what they
// did before, Control-C during the wait keeps the line; the editor variables and our variables are
// as they were, and nothing but the commands' own output reaches the terminal.
TEST_P(ShellCases, TheKeysDoWhatTheCaseDemands)
{
    const ShellCase& c = GetParam();
    start({rooted(c.rc.before, root), rooted(c.rc.after, root), c.rc.helper});
    if (HasFatalFailure())
        return;
    const std::string before = state();
    EXPECT_TRUE(before.ends_with(" CORVANE_BRIDGE_DIRECTORY CORVANE_HELPER CORVANE_NOTEPAD _corvane_assistants "
                                 "_corvane_before _corvane_folder _corvane_shell"))
        << before;
    std::vector<std::string> printed = {"% print -r -- first prompt", "first prompt", "% echo original",
                                        "% print -r -- rewritten",     "rewritten",    "% echo original again",
                                        "original again",              "% " + c.fallBack.line};
    if (c.secondPrompt)
        run("print -r -- first prompt", "first prompt");

    for (const Step step : c.steps) {
        type("echo original");
        ASSERT_TRUE(waitForLine("% echo original")) << screen();
        if (c.commandMode) {
            fs::remove(root / "keymap");
            press({"Escape"});
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (slurp(root / "keymap") != "vicmd\n" && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(20ms);
            ASSERT_EQ(slurp(root / "keymap"), "vicmd\n");
        }
        switch (step) {
        case Step::replace: {
            auto arrival = capture("shell", "echo original");
            ASSERT_TRUE(arrival);
            answer(*arrival, "print -r -- rewritten");
            ASSERT_TRUE(waitForLine("% print -r -- rewritten")) << screen();
            enter("rewritten");
            break;
        }
        case Step::fallBack: {
            press({"C-x", "C-e"});
            ASSERT_TRUE(waitForLine("% " + c.fallBack.line)) << screen();
            EXPECT_FALSE(nextArrival(200ms)) << "the helper must not connect without a ticket";
            printed.push_back(c.fallBack.output);
            enter(c.fallBack.output);
            break;
        }
        case Step::interrupt: {
            auto arrival = capture("shell", "echo original");
            ASSERT_TRUE(arrival);
            press({"C-c"});
            arrival->connection->timeout(10);
            EXPECT_THROW(arrival->connection->receive<TerminalWire::Reply>(), TerminalWire::Failure)
                << "the helper outlived Control-C";
            ASSERT_TRUE(waitForLine("% echo original")) << screen();
            type(" again");
            ASSERT_TRUE(waitForLine("% echo original again")) << screen();
            enter("original again");
            break;
        }
        }
    }
    EXPECT_EQ(state(), before);
    EXPECT_EQ(strayLines(printed), std::vector<std::string>{}) << screen();
}

INSTANTIATE_TEST_SUITE_P(StartupFiles, ShellCases, ::testing::ValuesIn(shellCases),
                         [](const auto& info) { return std::string(info.param.id); });

namespace {

struct EditorCase {
    const char* id;
    std::string before;      // the user's options and editor variables
    std::string prefix;      // in front of the assistant's command
    std::string fallBack;    // what the user's own editor writes, shown by the assistant
    std::string suffix = ""; // after it
};

// However the command line starts the assistant, it gets the notepad, and the notepad falls back
// to the editor that the command line would have given it.
const EditorCase editorCases[] = {
    {"VisualExportedUnderHostileOptions", hostileOptions, "", "echo from-own-editor"},
    {"NoEditorVariables", "unset VISUAL EDITOR\n", "", "echo from-vi"},
    {"EditorSetOnlyForTheCommand", "unset VISUAL\nexport EDITOR=other-editor\n", "EDITOR=@ROOT@/own-editor ",
     "echo from-own-editor"},
    {"VisualNotExported", hostileOptions + "unset VISUAL\nVISUAL=other-editor\nexport EDITOR=@ROOT@/own-editor\n", "",
     "echo from-own-editor"},
    {"VisualSetOnlyForTheCommand", "", "VISUAL=other-editor ", "echo from-other-editor"},
    {"ThroughEnv", "", "env VISUAL=other-editor ", "echo from-other-editor"},
    {"AfterChangingFolder", "", "cd @ROOT@/bin && ", "echo from-own-editor"},
    {"InASubshell", "", "(", "echo from-own-editor", ")"},
    {"ThroughAFunctionOfTheUser", "claude() { command claude \"$@\"; }\n", "", "echo from-own-editor"},
};

void PrintTo(const EditorCase& c, std::ostream* out)
{
    *out << c.id;
}

class EditorCases : public ZshInTmux, public ::testing::WithParamInterface<EditorCase> {};

} // namespace

// The assistant's editor: the rewrite with a ticket, the user's own editor (as the command would
// have had it) without one, and afterwards VISUAL and EDITOR exactly as they were.
TEST_P(EditorCases, TheAssistantGetsTheRewriteOrTheUsersEditor)
{
    const EditorCase& c = GetParam();
    start({rooted(c.before, root)});
    if (HasFatalFailure())
        return;
    const std::string before = state();
    const fs::path notes = root / "notes.md";
    const std::string command = rooted(c.prefix, root) + "claude " + notes.string() + c.suffix;

    type(command);
    press({"Enter"});
    ASSERT_TRUE(waitForCount("assistant ready", 1)) << screen();
    auto arrival = capture("editor", "draft of the reply");
    ASSERT_TRUE(arrival);
    answer(*arrival, "the rewritten reply");
    ASSERT_TRUE(waitForCount("came back: the rewritten reply", 1)) << screen();
    ASSERT_TRUE(waitForLine("% ")) << screen();

    type(command);
    press({"Enter"});
    ASSERT_TRUE(waitForCount("assistant ready", 2)) << screen();
    press({"C-x", "C-e"});
    ASSERT_TRUE(waitForCount("came back: " + c.fallBack, 1)) << screen();
    EXPECT_FALSE(nextArrival(200ms));
    ASSERT_TRUE(waitForLine("% ")) << screen();

    EXPECT_EQ(state(), before);
    EXPECT_EQ(strayLines({"% " + command, "assistant ready", "editor status 0", "came back: the rewritten reply",
                          "came back: " + c.fallBack}),
              std::vector<std::string>{})
        << screen();
}

INSTANTIATE_TEST_SUITE_P(EditorVariables, EditorCases, ::testing::ValuesIn(editorCases),
                         [](const auto& info) { return std::string(info.param.id); });

namespace {

// An editor that stays open until the test lets it go.
const char* waitingEditor = "#!/bin/sh\n: > \"${0%/*}/../editing\"\nwhile [ ! -e \"${0%/*}/../let-go\" ]; do sleep 0.05; done\n"
                            "printf 'echo from-waiting-editor' > \"$1\"\n";

} // namespace

// What the process table tells of the one terminal that tmux drives here: the keys are for the
// shell of the integration at its prompt and for the assistant it started, never for what either
// runs in front of itself, nor for a shell without the integration.
TEST_F(ZshInTmux, TheKeysAreOnlyForAShellOfTheIntegrationOrItsAssistant)
{
    platform::LinuxProcesses processes;
    platform::Processes::install(&processes);
    spill(root / "bin/waiting-editor", waitingEditor, 0755);
    start();
    const pid_t server = std::stoi(tmuxOutput({"display-message", "-p", "-t", "t", "#{pid}"}));
    const auto integrated = [&](bool expected) {
        return waitUntil([&] { return foreground::integrated(server) == expected; });
    };
    EXPECT_TRUE(integrated(true)) << "the shell at its prompt";

    struct Case {
        const char* name;
        std::string command;
        std::vector<std::string> leave; // keys that end it
    };
    const Case others[] = {
        {"a command in front", "sleep 30", {"C-c"}},
        {"vim", "vim -u NONE -N " + (root / "file.txt").string(), {"Escape", ":q!", "Enter"}},
        {"bash", "bash --norc --noprofile -i", {"exit", "Enter"}},
        {"a zsh without the integration", "zsh -f", {"exit", "Enter"}},
    };
    for (const Case& c : others) {
        SCOPED_TRACE(c.name);
        type(c.command);
        press({"Enter"});
        EXPECT_TRUE(integrated(false)) << screen();
        for (const std::string& key : c.leave) {
            std::this_thread::sleep_for(200ms);
            if (key.size() > 1 && (key[0] == 'C' || key == "Escape" || key == "Enter"))
                press({QString::fromStdString(key)});
            else
                type(key);
        }
        EXPECT_TRUE(integrated(true)) << screen();
    }

    // A shell of the integration started from this one: at its prompt it takes the keys; it
    // takes its note with it when it ends.
    const auto shells = [&] {
        return std::distance(fs::directory_iterator(foreground::shells()), fs::directory_iterator());
    };
    ASSERT_EQ(shells(), 1);
    type("zsh -i");
    press({"Enter"});
    ASSERT_TRUE(waitUntil([&] { return shells() == 2; })) << screen();
    EXPECT_TRUE(integrated(true)) << screen();
    type("exit");
    press({"Enter"});
    ASSERT_TRUE(waitUntil([&] { return shells() == 1; })) << screen();

    // The assistant, and the user's editor it opens.
    const fs::path notes = root / "notes.md";
    type("VISUAL=waiting-editor claude " + notes.string());
    press({"Enter"});
    ASSERT_TRUE(waitForCount("assistant ready", 1)) << screen();
    EXPECT_TRUE(integrated(true)) << "the assistant waits for the keys\n" << screen();
    press({"C-x", "C-e"});
    ASSERT_TRUE(waitUntil([&] { return fs::exists(root / "editing"); })) << screen();
    EXPECT_FALSE(foreground::integrated(server)) << "the user's editor is open in the assistant\n" << screen();
    spill(root / "let-go", "");
    ASSERT_TRUE(waitForCount("came back: echo from-waiting-editor", 1)) << screen();
    ASSERT_TRUE(waitForLine("% ")) << screen();
    EXPECT_TRUE(integrated(true)) << screen();
}
