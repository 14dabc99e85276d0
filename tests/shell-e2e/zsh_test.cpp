// Control-X Control-E in a real interactive zsh inside a private tmux server, with the installed
// integration, the staged helper and this test playing the application's side of the bridge.

#include "FakePlatform.h"
#include "Terminal.h"

#include <TerminalProtocol/TerminalWire.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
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

std::string slurp(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void spill(const fs::path& path, const std::string& content, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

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

// Stands in for a command-line coding assistant: on Control-X Control-E it fills its editor file
// with the notepad template, opens $VISUAL (else $EDITOR) on it as such tools do, then prints
// what came back.
const char* assistant = R"(#!/bin/zsh -f
file=$1
print -r -- "assistant ready"
prev=
while read -rsk1 key; do
  [[ $prev == $'\x18' && $key == $'\x05' ]] && break
  prev=$key
done
cp -- ${0:h}/template $file
sh -c "${VISUAL:-${EDITOR:-vi}} \"\$1\"" sh $file
print -r -- "editor status $?"
print -r -- "came back: ${$(<$file)##*$'\n'}"
)";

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

class ZshInTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cse-XXXXXX";
        root = ::mkdtemp(pattern);
        bridge = root / "b";
        setenv("CORVANE_BRIDGE_DIRECTORY", bridge.c_str(), 1);
        setenv("ZDOTDIR", (root / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        fs::create_directories(root / "home");
        fs::create_directories(root / "bin");
        spill(root / "bin/claude", assistant, 0755);
        spill(root / "bin/template", header + "The earlier answer.\n" + marker + "draft of the reply");
        spill(root / "own-editor", ownEditor, 0755);
        spill(root / "home/.zshrc",
              "PS1='%% '\nRPS1=\nPROMPT_EOL_MARK=\nexport VISUAL=" + (root / "own-editor").string() +
                  "\npath=(" + (root / "bin").string() + " $path)\n",
              0644);

        // The real installer, naming the staged helper and script.
        platform.bundle.resources = CORVANE_STAGE_DIR "/share/corvane";
        platform.bundle.helper = CORVANE_STAGE_DIR "/libexec/corvane/CorvaneBridge";
        TerminalIntegration::install();

        listener = std::make_unique<TerminalWire::Listener>(
            bridge, [this](TerminalWire::Request request, std::shared_ptr<TerminalWire::Connection> connection) {
                std::lock_guard guard(lock);
                arrivals.push_back({std::move(request), std::move(connection)});
                arrived.notify_all();
            });

        // A private server whose socket lies in the test's own folder.
        server = (root / "tmux").string();
        ASSERT_TRUE(tmux({"new-session", "-d", "-s", "t", "-x", "150", "-y", "40", "zsh", "-i"}));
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

    std::vector<std::string> lines()
    {
        std::vector<std::string> found;
        std::istringstream text(screen());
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

TEST_F(ZshInTmux, WithoutATicketTheKeysEditTheLineInTheUsersEditor)
{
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
