// The process table as the terminal checks read it from /proc, on a real pseudo-terminal that
// this test drives as a terminal application would.

#include "../terminal/Environment.h"
#include "FakePlatform.h"
#include "IntegratedShell.h"
#include "Platform/Linux/LinuxProcesses.h"
#include "TerminalForeground.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;
using namespace std::chrono_literals;
using platform::Processes;

namespace {

// A program on the other side of a terminal this process drives, in the terminal's foreground.
class OnATerminal {
public:
    OnATerminal()
    {
        child_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (child_ == 0) {
            ::setenv("CORVANE_PROBE", "on the terminal", 1);
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        struct stat status {};
        if (child_ > 0 && ::stat(::ptsname(master_), &status) == 0)
            device_ = status.st_rdev;
    }
    ~OnATerminal()
    {
        end();
        if (master_ >= 0)
            ::close(master_);
    }
    void end()
    {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
            child_ = 0;
        }
    }
    pid_t child() const { return child_; }
    quint64 device() const { return device_; }

private:
    int master_ = -1;
    pid_t child_ = -1;
    quint64 device_ = 0;
};

template <class Condition>
bool eventually(Condition condition)
{
    for (auto waited = 0ms; waited < 10s; waited += 10ms) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

} // namespace

TEST(ProcessTable, ATerminalThisProcessDrivesAndTheJobInItsForeground)
{
    test::FakePlatform fake;
    platform::LinuxProcesses processes;
    Processes::install(&processes);
    const auto before = std::chrono::system_clock::now();
    OnATerminal terminal;
    ASSERT_GT(terminal.child(), 0);
    ASSERT_NE(terminal.device(), 0u);

    const auto held = processes.heldTerminals(::getpid());
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->contains(terminal.device()));
    // The job has the terminal once it has made itself a session on it, and runs the program.
    ASSERT_TRUE(eventually([&] {
        const auto attached = processes.attached(terminal.device());
        return attached.size() == 1 && processes.environment(terminal.child(), "CORVANE_PROBE");
    }));
    const Processes::Info job = processes.attached(terminal.device()).first();
    EXPECT_EQ(job.pid, terminal.child());
    EXPECT_EQ(job.parent, ::getpid());
    EXPECT_EQ(job.group, terminal.child());
    EXPECT_EQ(job.foreground, terminal.child());
    EXPECT_EQ(job.terminal, terminal.device());
    EXPECT_TRUE(job.readsTerminal);
    // Ticks since boot turned into the wall clock: within a tick or two of the fork.
    EXPECT_GT(job.started, before - 50ms);
    EXPECT_LT(job.started, std::chrono::system_clock::now() + 50ms);
    EXPECT_EQ(processes.environment(terminal.child(), "CORVANE_PROBE"), QString("on the terminal"));
    EXPECT_FALSE(processes.environment(terminal.child(), "CORVANE_PROB"));
    const auto self = processes.info(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_FALSE(self->terminal == terminal.device());
    EXPECT_TRUE(foreground::busy(::getpid()));

    // A terminal with nobody on it any more interrupts nothing.
    terminal.end();
    EXPECT_TRUE(processes.heldTerminals(::getpid())->contains(terminal.device()));
    EXPECT_TRUE(processes.attached(terminal.device()).isEmpty());
    EXPECT_FALSE(foreground::busy(::getpid()));
    EXPECT_FALSE(processes.info(terminal.child()));
}

namespace {

constexpr qint64 terminalApp = 4000;
constexpr qint64 shell = 3001;
constexpr quint64 device = 0x8802;

// The fake process table around one shell of the integration (3001) in the terminal of 4000.
class Table {
public:
    Table()
    {
        environment.set("CORVANE_BRIDGE_DIRECTORY", (folder.path() + "/terminal").toStdString());
        integratedShell(fake.processes, terminalApp, shell);
    }
    // A process on the terminal, below `parent`, in the foreground group `group`.
    void add(qint64 pid, qint64 parent, qint64 group, bool reads = true, bool drafts = false)
    {
        fake.processes.infos[pid] = {.pid = pid, .parent = parent, .group = group, .terminal = device,
            .foreground = 0, .readsTerminal = reads, .started = std::chrono::system_clock::now() - 1min};
        if (drafts)
            fake.processes.environments[{pid, "CORVANE_DRAFT_EDITOR"}] = "1";
    }
    // The process group in the terminal's foreground.
    void front(qint64 group)
    {
        for (auto& info : fake.processes.infos)
            if (info.terminal == device)
                info.foreground = group;
    }
    void note(qint64 pid, const std::string& text) { std::ofstream(foreground::shells() / std::to_string(pid)) << text; }

    QTemporaryDir folder;
    Environment environment;
    test::FakePlatform fake;
};

} // namespace

// The keys go only to a shell of the integration waiting at its prompt, or to the assistant that
// such a shell started through its starter; never to what runs in front of either.
TEST(Foreground, KeysOnlyForAShellAtItsPromptOrTheAssistantItStarted)
{
    struct Case {
        const char* name;
        std::function<void(Table&)> script;
        bool integrated;
    };
    const Case cases[] = {
        {"a shell of the integration at its prompt", [](Table&) {}, true},
        {"the shell runs a command of its own", [](Table& t) { t.note(shell, "busy"); }, false},
        {"a shell without a note: started before the integration, or bash",
            [](Table&) { std::filesystem::remove(foreground::shells() / std::to_string(shell)); }, false},
        {"a note older than the shell: left by one that died, whose number came back",
            [](Table& t) { t.fake.processes.infos[shell].started = std::chrono::system_clock::now() + 1min; }, false},
        {"a program the shell started, in front",
            [](Table& t) {
                t.note(shell, "busy");
                t.add(5002, shell, 5002);
                t.front(5002);
            },
            false},
        {"a program in front that does not read the terminal",
            [](Table& t) {
                t.note(shell, "busy");
                t.add(5002, shell, 5002, false);
                t.front(5002);
            },
            false},
        {"the assistant the starter ran",
            [](Table& t) {
                t.note(shell, "busy");
                t.add(5002, shell, 5002, true, true);
                t.front(5002);
            },
            true},
        {"the assistant in a subshell",
            [](Table& t) {
                t.note(shell, "busy");
                t.add(5003, shell, 5003);
                t.add(5004, 5003, 5003, true, true);
                t.front(5003);
            },
            true},
        {"the user's own editor, opened by the assistant",
            [](Table& t) {
                t.note(shell, "busy");
                t.add(5002, shell, 5002, true, true);
                t.add(5005, 5002, 5002, true, true);
                t.front(5002);
            },
            false},
        {"an assistant below a shell without a note",
            [](Table& t) {
                std::filesystem::remove(foreground::shells() / std::to_string(shell));
                t.add(5002, shell, 5002, true, true);
                t.front(5002);
            },
            false},
        {"a second terminal with something else in front",
            [](Table& t) {
                t.fake.processes.held[terminalApp].append(0x8803);
                t.fake.processes.infos[6001] = {.pid = 6001, .parent = terminalApp, .group = 6001, .terminal = 0x8803,
                    .foreground = 6001, .readsTerminal = true};
            },
            false},
        {"a second terminal with nobody on it", [](Table& t) { t.fake.processes.held[terminalApp].append(0x8803); },
            true},
        {"a terminal application whose files cannot be read",
            [](Table& t) { t.fake.processes.held.remove(terminalApp); }, false},
        {"a terminal application that drives no terminal with anybody on it",
            [](Table& t) { t.fake.processes.held[terminalApp] = {0x8803}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table table;
        c.script(table);
        EXPECT_EQ(foreground::integrated(terminalApp), c.integrated);
    }
}

// The notes of shells that are gone go with the next look.
TEST(Foreground, NotesOfShellsThatAreGoneAreRemoved)
{
    Table table;
    table.note(7777, "prompt");
    ASSERT_TRUE(foreground::integrated(terminalApp));
    EXPECT_FALSE(std::filesystem::exists(foreground::shells() / "7777"));
    EXPECT_TRUE(std::filesystem::exists(foreground::shells() / std::to_string(shell)));
}
