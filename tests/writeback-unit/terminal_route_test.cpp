// The terminal route through the in-place controller on the fake platform: the helper's draft
// reaches the result panel as the user's own text, Return sends the answer with the draft's white
// space around it, and a panel closed without replacing cancels the draft once.

#include "../inplace-unit/World.h"
#include "IntegratedShell.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using Chord = FakeKeyboard::Chord;

namespace {

// Plays both ends of a terminal session in one process: the shell in the front window and, on a
// second thread, the helper that hands over a draft. Pressing the shortcut types a chord with the
// letter e, which starts that thread; it records each reply until the connection fails, then sets
// `done`.
class TerminalRoute : public ::testing::Test, public World {
public:
    TerminalRoute()
    {
        qputenv("CORVANE_BRIDGE_DIRECTORY", (bridge.path() + "/terminal").toLocal8Bit());
        integrationOn();
        // The test process plays the shell inside the terminal in front.
        fake.workspace.frontApp = platform::Workspace::Application{::getpid(), "xterm"};
        integratedShell(fake.processes, ::getpid(), 3001);
        // The ticket is read on the thread that presses the chord, before the helper starts. A
        // second such chord in one test would assign over a joinable thread, which terminates the
        // process.
        fake.keyboard.onChord = [this](const Chord& chord) {
            if (chord.letter == U'e')
                helper = std::thread(&TerminalRoute::help, this, TerminalWire::ticket(folder())->token);
        };
    }
    ~TerminalRoute() override
    {
        // Closing comes before the join: it cancels a draft still open, so the helper's blocked
        // receive can end.
        shown().close(false);
        if (helper.joinable())
            helper.join();
    }

    std::filesystem::path folder() const { return (bridge.path() + "/terminal").toStdString(); }

    void help(std::string token)
    {
        try {
            auto connection = TerminalWire::connect(folder());
            connection->timeout(10);
            connection->send(TerminalWire::Request{token, "  ls  -l \n", "shell"});
            // Only an exception leaves this loop, so replies after the first are recorded too.
            for (;;) {
                auto reply = connection->receive<TerminalWire::Reply>();
                {
                    std::lock_guard guard(lock);
                    replies.push_back(reply.status + (reply.text ? ":" + *reply.text : ""));
                }
                if (reply.status == "replace")
                    connection->send(TerminalWire::Reply("applied"));
            }
        } catch (...) {
        }
        done = true;
    }
    std::vector<std::string> heard()
    {
        std::lock_guard guard(lock);
        return replies;
    }

    QTemporaryDir bridge{QStringLiteral("/tmp/cwt-XXXXXX")};
    std::thread helper;
    std::mutex lock;
    std::vector<std::string> replies;
    std::atomic<bool> done = false;
};

} // namespace

TEST_F(TerminalRoute, DraftShownThenReplaced)
{
    relay.answer("/v1/write", streamed({"ls -la"}));
    press();
    ASSERT_TRUE(shown().isOpen());
    // The draft "  ls  -l \n" loses its outer white space here but keeps the two inner spaces.
    EXPECT_EQ(ShownProbe::text(shown()), "ls  -l");
    EXPECT_TRUE(ShownProbe::own(shown()));
    ASSERT_TRUE(runUntil([&] { return shown().phase().kind == Shown::Phase::done; }, 10000));
    shown().replace();
    ASSERT_TRUE(runUntil([&] { return done.load(); }, 10000));
    // "  " + "ls -la" + " \n"; the single entry also shows that no cancel followed the replace.
    EXPECT_EQ(heard(), std::vector<std::string>{"replace:  ls -la \n"});
    ASSERT_TRUE(runUntil([&] { return !inPlace.busy(); }));
    EXPECT_EQ(said(), "");
    EXPECT_EQ(box.lastAnswer(), "  ls -la \n");
}

TEST_F(TerminalRoute, ClosedPanelCancelsOnce)
{
    press();
    ASSERT_TRUE(shown().isOpen());
    shown().close(false);
    // Waiting for the connection to end lets a second cancel show up in the list.
    ASSERT_TRUE(runUntil([&] { return done.load(); }, 10000));
    EXPECT_EQ(heard(), std::vector<std::string>{"cancel"});
}
