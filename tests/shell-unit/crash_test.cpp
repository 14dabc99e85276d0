// A killed installer never leaves the start-up file half written: a child process installs and
// uninstalls in a loop until it is killed at a random moment; the file must then hold exactly the
// user's text, with or without the whole block.

#include "Installation.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr const char* workerVariable = "CORVANE_CRASH_WORKER";

// Large enough that a write takes a while, so that kills land in the middle of writes too.
std::string userText()
{
    std::string text;
    for (int line = 0; text.size() < 256 * 1024; ++line)
        text += "alias a" + std::to_string(line) + "='print -r -- line " + std::to_string(line) + "'\n";
    return text;
}

// The user's text, then any number of line feeds left by earlier removals, then perhaps the block.
bool isWhole(const std::string& text, const std::string& user, const std::string& block)
{
    if (!text.starts_with(user))
        return false;
    std::string_view rest(text);
    rest.remove_prefix(user.size());
    while (rest.starts_with('\n'))
        rest.remove_prefix(1);
    return rest.empty() || rest == block + "\n";
}

} // namespace

// The child: runs only when the test below starts this program with the variable set.
TEST(ShellCrash, Worker)
{
    if (!std::getenv(workerVariable))
        GTEST_SKIP() << "started by KilledInstallerNeverLeavesAPartialFile";
    FakePlatform platform;
    const fs::path app(std::getenv(workerVariable));
    platform.bundle.resources = QString::fromStdString((app / "share/corvane").string());
    platform.bundle.helper = QString::fromStdString((app / "libexec/corvane/CorvaneBridge").string());
    if (!probeStartupFolder())
        return;
    const char ready = 'r';
    (void)!::write(3, &ready, 1);
    ::close(3);
    for (;;) {
        TerminalIntegration::install();
        TerminalIntegration::uninstall();
    }
}

TEST(ShellCrash, KilledInstallerNeverLeavesAPartialFile)
{
    Installation world;
    const std::string user = userText();
    spill(world.rc(), user, 0644);
    world.environment.set(workerVariable, (world.root / "app").string());

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay(0, 20000); // microseconds after the loop started
    int rounds = 0, withBlock = 0;
    const auto started = std::chrono::steady_clock::now();
    while (rounds < 5 || (rounds < 150 && std::chrono::steady_clock::now() - started < std::chrono::seconds(5))) {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::dup2(ready[1], 3);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            char filter[] = "--gtest_filter=ShellCrash.Worker";
            char self[] = "/proc/self/exe";
            char* arguments[] = {self, filter, nullptr};
            ::execv(self, arguments);
            ::_exit(127);
        }
        ::close(ready[1]);
        pollfd watched{ready[0], POLLIN, 0};
        const bool began = ::poll(&watched, 1, 20000) == 1;
        ::close(ready[0]);
        if (began)
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(began) << "the worker never started its loop";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the worker ended on its own: " << status;

        const std::string text = slurp(world.rc());
        ASSERT_TRUE(fs::is_regular_file(world.rc())) << "round " << rounds;
        ASSERT_TRUE(isWhole(text, user, world.block()))
            << "round " << rounds << ": " << text.size() << " bytes, ends with\n" << text.substr(text.size() - 300);
        ASSERT_EQ(modeOf(world.rc()), 0644u);
        if (fs::exists(world.integration())) {
            ASSERT_TRUE(slurp(world.integration()).ends_with(script));
        }
        withBlock += text.ends_with(world.block() + "\n");
        ++rounds;
        // Start again from the user's own text, so that left-over line feeds do not pile up.
        spill(world.rc(), user, 0644);
    }
    std::printf("%d kills, %d with the block in place, %d without\n", rounds, withBlock, rounds - withBlock);
}
