// Prints how much a whole helper round trip costs next to the bare cost of
// starting a process: spawn, ticket, connect, request, reply, "applied",
// standard output, exit. Usage: bench_helper [rounds]

#include <TerminalProtocol/TerminalWire.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a trivial program and the bridge helper the same number of times, one child after another,
// and compares their mean wall times. Both go through spawn(), which feeds a child its input,
// collects its output and waits for its exit, so the cost of pipes and process start is in both
// figures. The helper's requests are answered inside this process by a Listener on its own
// threads, while main() blocks in spawn(). The directory variable must be set before the first
// child starts, because children receive this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Spawns a program with the given standard input; returns its standard output.
std::string spawn(const char* program, std::vector<std::string> arguments, const std::string& input, int& status) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the write end of its own input, or it would never see that input
    // end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The argument strings are this function's own copies, so the pointers taken from them stay
    // valid until it returns.
    std::vector<char*> argv{const_cast<char*>(program)};
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child;
    if (posix_spawn(&child, program, &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    // The parent's copies of the child's ends go too: with out[1] still open here, the read loop
    // below would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The whole input is written before any output is read, which suits short inputs like the ones
    // used here.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        std::abort();
    ::close(in[1]);
    std::string output;
    char chunk[4096];
    // Reading comes before waitpid(): a child with more output than the pipe holds could not exit
    // until someone read it.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(child, &status, 0);
    return output;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    char pattern[] = "/tmp/cvb-XXXXXX";
    // mkdtemp() fills in the pattern in place, hence the writable array. The bridge folder sits
    // one level below, so removing its parent at the end clears everything.
    const std::filesystem::path folder = std::filesystem::path(::mkdtemp(pattern)) / "bridge";
    ::setenv("CORVANE_BRIDGE_DIRECTORY", folder.c_str(), 1);

    // The application's side: answer at once and wait for the acknowledgement.
    TerminalWire::Listener listener(folder, [](TerminalWire::Request request,
                                               std::shared_ptr<TerminalWire::Connection> connection) {
        // Errors are dropped on this side; a reply that never arrived shows up in main() as a
        // wrong status or output.
        try {
            connection->send(TerminalWire::Reply("replace", request.text + " --done"));
            connection->receive<TerminalWire::Reply>();
        } catch (...) {
        }
    });
    {
        // The enclosing block closes the stream, so the ticket is fully on disk before the first
        // helper starts.
        std::ofstream ticket(folder / "pending");
        ticket << TerminalWire::encode(TerminalWire::Ticket{
            "BENCH", TerminalWire::now() + std::chrono::hours(1)});
    }

    int status = 0;
    // Warm both paths once.
    spawn("/bin/true", {}, "", status);
    spawn(CORVANE_BRIDGE_BINARY, {"--shell"}, "git status", status);

    const auto trueStart = Clock::now();
    for (int i = 0; i < rounds; ++i)
        spawn("/bin/true", {}, "", status);
    const double trueMean = seconds(Clock::now() - trueStart) / rounds;

    const auto helperStart = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const std::string output = spawn(CORVANE_BRIDGE_BINARY, {"--shell"}, "git status", status);
        // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. The
        // output must match to the byte, with no newline at the end.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output != "git status --done") {
            std::fprintf(stderr, "round %d failed: status %d, output \"%s\"\n", i, status, output.c_str());
            return 1;
        }
    }
    const double helperMean = seconds(Clock::now() - helperStart) / rounds;

    std::printf("rounds: %d\n", rounds);
    std::printf("/bin/true spawn:     %8.3f ms\n", trueMean * 1000);
    std::printf("helper round trip:   %8.3f ms\n", helperMean * 1000);
    std::printf("ratio (helper/true): %8.2f\n", helperMean / trueMean);
    // The listener is still alive here; its destructor later unlinks a socket path that is already
    // gone and ignores the result.
    std::filesystem::remove_all(folder.parent_path());
    return 0;
}
