// The built CorvaneBridge against a real listener in a temporary bridge folder.

#include "Support.h"

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "Helper.h"

// Starts the helper program as a child process with a chosen environment and standard input, and
// checks its exit status, its output, the request it sends and the file it edits. The fixture
// plays the application: its listener callback runs on another thread, records the request, sends
// the scripted answer and notes the helper's acknowledgement in a state shared under one lock. A
// test scripts the answer, runs the helper to its end, waits in heard() for the callback to
// finish, and then reads the acknowledgement. The last test calls the helper's header parser
// directly, without a process.
extern char** environ;

using TW = TerminalWire;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    // The exit code, or 128 plus the signal number if a signal ended the helper: death by SIGPIPE
    // (13) would show as 141. An exec that fails shows as 127.
    int status = -1;
    std::string out;
    std::string err;
};

using Environment = std::map<std::string, std::optional<std::string>>;

// Runs the helper with the given arguments, environment changes and standard
// input (a string through a pipe, or an open descriptor).
Outcome runHelper(const std::vector<std::string>& arguments, const Environment& changes, const std::string& input,
                  int inputDescriptor = -1, bool closedOutput = false) {
    std::vector<std::string> environment;
    // Inherited variables named in the changes are left out here, so the loop below can add the
    // new value without a duplicate. A change without a value is not added again, which unsets the
    // variable.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!changes.contains(text.substr(0, text.find('='))))
            environment.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            environment.push_back(name + "=" + *value);
    // These hold bare pointers into the strings of environment, program and copies, so those must
    // not change or go away before the exec. Everything is built before the fork because other
    // threads may be running, and the child may then make only async-signal-safe calls.
    std::vector<char*> envp, argv;
    for (auto& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = CORVANE_BRIDGE_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec drops the original pipe ends in the helper, while the copies made by dup2 stay
    // open. Otherwise the helper would hold the write end of its own standard input and never see
    // it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL); // as a shell would start it, not as this test runs
        ::dup2(inputDescriptor >= 0 ? inputDescriptor : in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    bool outOpen = true, errOpen = true;
    // With the only read end gone, a write by the helper to its standard output fails with EPIPE
    // or raises SIGPIPE.
    if (closedOutput)
        ::close(out[0]), out[0] = -1, outOpen = false;
    if (inputDescriptor >= 0)
        ::close(in[1]), in[1] = -1;
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);

    Outcome outcome;
    std::size_t written = 0;
    // A limit for the whole run, so that a helper that hangs fails its test instead of blocking
    // the suite.
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    // Input and both outputs are served in one loop, because a full pipe in one direction could
    // otherwise leave the helper and the test waiting for each other. The loop ends when both
    // outputs have reached end of file.
    while (outOpen || errOpen) {
        // Closing the pipe is what gives the helper its end of input. For an empty input this
        // happens on the first pass, before anything is written.
        if (in[1] >= 0 && written == input.size())
            ::close(in[1]), in[1] = -1;
        // poll() skips an entry with a negative descriptor and reports no events for it, which
        // covers the output closed on purpose. The input entry comes last so that it can be left
        // off by passing a count of 2.
        pollfd watched[3] = {{out[0], short(outOpen ? POLLIN : 0), 0},
                             {err[0], short(errOpen ? POLLIN : 0), 0},
                             {in[1], POLLOUT, 0}};
        // The time-out of one second lets the deadline below be checked even when the helper is
        // silent. After EINTR the events are still zero, so the pass does nothing.
        if (::poll(watched, in[1] >= 0 ? 3 : 2, 1000) < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(child, SIGKILL);
            break;
        }
        char chunk[65536];
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writer has gone and which holds no more data may report just POLLHUP.
            // The read then returns 0 and marks the stream as ended.
            if (!(watched[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::read(watched[i].fd, chunk, sizeof chunk);
            if (n > 0)
                (i == 0 ? outcome.out : outcome.err).append(chunk, static_cast<std::size_t>(n));
            else if (n == 0)
                (i == 0 ? outOpen : errOpen) = false;
        }
        // POLLERR means the read end is gone. The write then fails with EPIPE, since SetUp ignores
        // SIGPIPE in this process, and the input is given up. The descriptor is non-blocking, so a
        // large input goes out in parts and written keeps the position.
        if (in[1] >= 0 && (watched[2].revents & (POLLOUT | POLLERR))) {
            const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            else if (errno != EAGAIN && errno != EINTR)
                ::close(in[1]), in[1] = -1; // the helper stopped reading
        }
    }
    if (in[1] >= 0)
        ::close(in[1]);
    if (out[0] >= 0)
        ::close(out[0]);
    ::close(err[0]);
    // Reached after a normal end as well as after the kill, so the child is reaped in both cases.
    int status = 0;
    ::waitpid(child, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

// The application's side, scripted: what it answers and what it heard.
struct Application {
    // Guards the members below, which the listener's callback and the test's own thread both use.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TW::Request> requests;
    // Without a value the connection is closed with no reply at all.
    std::optional<TW::Reply> answer = TW::Reply("replace", "ANSWER");
    std::function<void()> beforeAnswering;
    std::string acknowledgement; // the status the helper sent back, if any
    bool finished = false;
};

// Members are destroyed in reverse order, so the listener goes before the application state and
// the temporary folder it works with.
struct HelperRun : ::testing::Test {
    TempFolder temp;
    fs::path folder = temp.path / "bridge";
    std::shared_ptr<Application> app = std::make_shared<Application>();
    std::unique_ptr<TW::Listener> listener;
    Environment environment;

    void SetUp() override {
        // Writing to a helper that has stopped reading must return an error to runHelper instead
        // of killing the test program.
        std::signal(SIGPIPE, SIG_IGN);
        // The two editor variables are removed explicitly, so that values from the developer's own
        // shell cannot reach the helper.
        environment = {{"CORVANE_BRIDGE_DIRECTORY", folder.string()},
                       {"CORVANE_DRAFT_EDITOR", std::nullopt},
                       {"CORVANE_ORIGINAL_EDITOR", std::nullopt}};
        // The callback holds its own reference to the application state and does not touch the
        // fixture.
        listener = std::make_unique<TW::Listener>(folder, [app = app](TW::Request request,
                                                                      std::shared_ptr<TW::Connection> connection) {
            std::optional<TW::Reply> answer;
            std::function<void()> beforeAnswering;
            {
                // The script is copied under the lock and carried out without it, so that the hook
                // and the wait for the helper do not block the test's thread.
                std::lock_guard guard(app->lock);
                app->requests.push_back(request);
                answer = app->answer;
                beforeAnswering = app->beforeAnswering;
            }
            // At this point the helper has sent its request and has no answer yet, which is the
            // moment a test needs to change the draft behind its back.
            if (beforeAnswering)
                beforeAnswering();
            std::string acknowledgement;
            if (answer) {
                try {
                    connection->send(*answer);
                    // Just a "replace" is followed by an acknowledgement. If the helper closes
                    // without sending one, receive() throws and the result is "<failed>"; after a
                    // "cancel" it stays empty.
                    if (answer->status == "replace")
                        acknowledgement = connection->receive<TW::Reply>().status;
                } catch (...) {
                    acknowledgement = "<failed>";
                }
            }
            connection->close();
            std::lock_guard guard(app->lock);
            app->acknowledgement = acknowledgement;
            // Set under the same lock as the acknowledgement, so whoever sees finished also sees
            // the final status.
            app->finished = true;
            app->changed.notify_all();
        });
        // Tests start with a pending ticket; those about its absence remove it first.
        // largestDraft() counts on this exact token.
        writeTicket(folder, "TOKEN");
    }

    // Sets what the application answers next; call only while no helper is being served.
    void script(std::optional<TW::Reply> answer, std::function<void()> beforeAnswering = {}) {
        std::lock_guard guard(app->lock);
        app->answer = std::move(answer);
        app->beforeAnswering = std::move(beforeAnswering);
        // Without this reset, heard() would return at once on the strength of the previous run.
        // The recorded requests are kept, so tests with several runs compare counts.
        app->finished = false;
    }
    // Call heard() first: the helper may exit before the callback has stored its status.
    std::string acknowledgement() {
        std::lock_guard guard(app->lock);
        return app->acknowledgement;
    }
    Outcome run(const std::vector<std::string>& arguments, const std::string& input = "") {
        Outcome outcome = runHelper(arguments, environment, input);
        EXPECT_EQ(outcome.err, "") << "the helper never writes to standard error";
        return outcome;
    }
    // Waits for the scripted side to finish with the one request it got.
    std::optional<TW::Request> heard() {
        std::unique_lock guard(app->lock);
        // If the time runs out, the result is still the last request recorded, or nothing if there
        // was none.
        app->changed.wait_for(guard, 10s, [&] { return app->finished; });
        if (app->requests.empty())
            return std::nullopt;
        return app->requests.back();
    }
    std::size_t requestCount() {
        std::lock_guard guard(app->lock);
        return app->requests.size();
    }
    fs::path file(const std::string& name, const std::string& content, mode_t mode = 0600) {
        const fs::path path = temp.path / name;
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }
    // A file that does not exist reads as an empty string.
    static std::string contentOf(const fs::path& path) {
        std::ifstream stream(path, std::ios::binary);
        std::stringstream content;
        content << stream.rdbuf();
        return content.str();
    }
    // An editor stand-in that records its arguments, one per line, and exits 3.
    fs::path recorder(const std::string& name = "recorder") {
        // The redirection surrounds the whole loop, so a call without arguments still creates an
        // empty record. The unusual status 3 shows that the helper passes on the editor's own
        // result.
        const fs::path script = file(name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                               (temp.path / "editor-args").string() + "\"\nexit 3\n",
                                     0755);
        return script;
    }
};

// Held as std::string so that the tests can join it to other text with +.
const std::string H(Helper::notepadHeader);
// The longest draft whose request still fits in one frame.
std::size_t largestDraft(const char* kind) {
    // The frame limit less the size of the same request with an empty text. This holds for text
    // that needs no escaping in JSON, such as plain letters. The kind counts too: "editor" is one
    // byte longer than "shell", so its longest draft is one byte shorter.
    return TW::maximumBytes - TW::encode(TW::Request{"TOKEN", "", kind}).size();
}
const std::string M(Helper::notepadMarker);

} // namespace

TEST_F(HelperRun, UsageErrors) {
    // Near misses of the real options: wrong case, an attached value, one dash, a shortened name
    // and no dashes. Status 64 shows that options must match exactly.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"--Shell"}, {"--shell=1"}, {"-shell"}, {"--edit"}, {"shell"}})
        EXPECT_EQ(run(arguments, "ls").status, 64) << (arguments.empty() ? "(none)" : arguments[0]);
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(HelperRun, ShellSendsStandardInputAndPrintsTheAnswerExactly) {
    script(TW::Reply("replace", "git log --oneline\n  "));
    // Arguments after --shell are ignored, and the trailing spaces and line feeds must survive in
    // both directions.
    const Outcome outcome = run({"--shell", "ignored", "--also"}, "git lg  \n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "git log --oneline\n  ");
    const auto request = heard();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->token, "TOKEN");
    EXPECT_EQ(request->text, "git lg  \n");
    EXPECT_EQ(request->kind, "shell");
    EXPECT_EQ(acknowledgement(), "applied");
}

TEST_F(HelperRun, ShellInputBoundAndEncoding) {
    struct Case {
        std::string input;
        int status;
    };
    // The malformed inputs are UTF-8 errors: C3 announces a second byte that is missing, ED A0 80
    // would decode to U+D800, and C0 AF spells "/" (2F) in two bytes where one is enough.
    const Case cases[] = {
        {std::string(largestDraft("shell"), 'a'), 0},
        // Within the input bound, but the request would not fit in a frame.
        {std::string(largestDraft("shell") + 1, 'a'), 1},
        {std::string(TW::maximumBytes, 'a'), 1},
        {std::string(TW::maximumBytes + 1, 'a'), 1},
        {std::string(4 * TW::maximumBytes, 'a'), 1},
        {"caf\xc3\xa9", 0},
        {"caf\xc3", 1},         // cut sequence
        {"\xed\xa0\x80", 1},    // surrogate
        {"\xc0\xaf", 1},        // overlong
    };
    for (const Case& c : cases) {
        script(TW::Reply("replace", "ANSWER"));
        // Requests add up over the cases, so a refused input is recognised by an unchanged count.
        const std::size_t before = requestCount();
        EXPECT_EQ(run({"--shell"}, c.input).status, c.status) << c.input.size();
        if (c.status == 0) {
            const auto request = heard();
            ASSERT_TRUE(request);
            // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole,
            // possibly huge, text.
            EXPECT_TRUE(request->text == c.input) << request->text.size();
        } else {
            EXPECT_EQ(requestCount(), before);
        }
    }
}

TEST_F(HelperRun, ShellAnswersOtherThanReplaceFail) {
    // A cancel, a "replace" that carries no text, and a connection closed without a reply. In
    // shell mode the three give the same failure and print nothing.
    for (std::optional<TW::Reply> answer : {std::optional(TW::Reply("cancel")), std::optional(TW::Reply("replace")),
                                            std::optional<TW::Reply>()}) {
        script(answer);
        const Outcome outcome = run({"--shell"}, "ls");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(heard());
    }
}

TEST_F(HelperRun, ShellOutputThatCannotBeWrittenFailsWithoutApplying) {
    // The scripted answer is the default "ANSWER", so the request succeeds and the failure comes
    // from printing it. The helper must then close without acknowledging.
    const Outcome outcome = runHelper({"--shell"}, environment, "ls", -1, true);
    EXPECT_EQ(outcome.status, 1); // not killed by SIGPIPE
    EXPECT_EQ(outcome.err, "");
    heard();
    EXPECT_EQ(acknowledgement(), "<failed>");
}

TEST_F(HelperRun, WithoutAPendingTicket) {
    fs::remove(folder / "pending");
    // Shell: 75, and standard input is left unread.
    const fs::path input = file("input", "echo untouched");
    const int descriptor = ::open(input.c_str(), O_RDONLY);
    const Outcome shell = runHelper({"--shell"}, environment, "", descriptor);
    EXPECT_EQ(shell.status, 75);
    EXPECT_EQ(shell.err, "");
    // The helper's standard input is a duplicate of this descriptor and shares its file offset, so
    // a single byte read by the helper would show here.
    EXPECT_EQ(::lseek(descriptor, 0, SEEK_CUR), 0);
    ::close(descriptor);

    // An expired ticket is no ticket.
    writeTicket(folder, "OLD", -1);
    EXPECT_EQ(run({"--shell"}, "ls").status, 75);
    EXPECT_EQ(requestCount(), 0u);
}

// Something other than a ticket file under the ticket's name means nothing is pending; a FIFO
// that nobody writes must not hold the keys up.
TEST_F(HelperRun, ATicketThatIsNotARegularFileIsNoTicket) {
    fs::remove(folder / "pending");
    // A plain open for reading would block on this FIFO until a writer came, and the run would end
    // in the kill after 60 seconds instead of status 75.
    ASSERT_EQ(::mkfifo((folder / "pending").c_str(), 0600), 0);
    EXPECT_EQ(run({"--shell"}, "ls").status, 75);

    fs::remove(folder / "pending");
    // The link points to a valid, unexpired ticket, so the link itself is the one reason left to
    // refuse it.
    writeTicket(folder, "LINKED");
    fs::rename(folder / "pending", folder / "elsewhere");
    fs::create_symlink("elsewhere", folder / "pending");
    EXPECT_EQ(run({"--shell"}, "ls").status, 75);

    fs::remove(folder / "pending");
    fs::create_directory(folder / "pending");
    EXPECT_EQ(run({"--shell"}, "ls").status, 75);
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(HelperRun, EditorFallBackRunsTheUsersEditorThroughTheShell) {
    fs::remove(folder / "pending");
    const fs::path script = recorder();
    // A "vi" of our own first on PATH stands in for the default editor.
    const fs::path bin = temp.path / "bin";
    fs::create_directory(bin);
    // copy_file() copies the permissions as well, so the copy stays executable.
    fs::copy_file(script, bin / "vi");
    const std::string path = std::string(bin) + ":" + std::getenv("PATH");

    struct Case {
        std::optional<std::string> editor;
        std::vector<std::string> arguments;
        std::string recorded;
    };
    // An unset and an empty editor both lead to vi. The editor value is split by shell rules, so
    // 'two words' arrives as one argument, while the helper's own arguments pass through
    // literally: "a b.txt" stays whole and "$HOME" is not expanded.
    const Case cases[] = {
        {std::nullopt, {"notes.md"}, "notes.md\n"},
        {"", {"notes.md"}, "notes.md\n"},
        {script.string() + " --wait 'two words'", {"a b.txt", "+3", "$HOME"}, "--wait\ntwo words\na b.txt\n+3\n$HOME\n"},
        {script.string(), {}, ""},
    };
    for (const Case& c : cases) {
        environment["CORVANE_ORIGINAL_EDITOR"] = c.editor;
        environment["PATH"] = path;
        // A record left by the previous case must not pass for one made by this case.
        fs::remove(temp.path / "editor-args");
        std::vector<std::string> arguments{"--editor"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(run(arguments).status, 3) << "the editor's own status";
        EXPECT_EQ(contentOf(temp.path / "editor-args"), c.recorded);
    }
}

TEST_F(HelperRun, EditorRefusesWrongEnvironmentArgumentsAndFiles) {
    const fs::path good = file("good.md", "reply");
    const fs::path big = file("big.md", std::string(TW::maximumBytes + 1, 'a'));
    const fs::path largest = file("largest.md", std::string(TW::maximumBytes, 'a'));
    const fs::path link = temp.path / "link.md";
    fs::create_symlink(good, link);
    const fs::path foreign = file("foreign.md", "reply");
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    const fs::path broken = file("broken.md", "caf\xc3");
    // A header without the marker that ends it leaves the start of the reply unknown, so the file
    // is refused.
    const fs::path noMarker = file("nomarker.md", H + "previous answer\n");

    struct Case {
        std::optional<std::string> draftEditor;
        std::vector<std::string> arguments;
    };
    // The ticket is still pending here, so a draft variable other than exactly "1" gives status 1;
    // the user's editor is not started as it is without a ticket.
    std::vector<Case> cases = {
        {std::nullopt, {"--editor", good}},
        {"yes", {"--editor", good}},
        {"1 ", {"--editor", good}},
        {"1", {"--editor", good, "extra"}},
        {"1", {"--editor"}},
        {"1", {"--editor", big}},
        {"1", {"--editor", largest}}, // within the file bound, but too big for a frame
        {"1", {"--editor", link}},
        {"1", {"--editor", temp.path / "missing.md"}},
        {"1", {"--editor", temp.path}},
        {"1", {"--editor", broken}},
        {"1", {"--editor", noMarker}},
    };
    // Without root the chown above was skipped, and the file would be an acceptable draft of our
    // own.
    if (::getuid() == 0)
        cases.push_back({"1", {"--editor", foreign}});
    for (const Case& c : cases) {
        environment["CORVANE_DRAFT_EDITOR"] = c.draftEditor;
        EXPECT_EQ(run(c.arguments).status, 1) << c.arguments.back();
    }
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(contentOf(good), "reply");
}

TEST_F(HelperRun, EditorRewritesOnlyTheReplyPartAndKeepsThePermissions) {
    environment["CORVANE_DRAFT_EDITOR"] = "1";
    struct Case {
        std::string content;
        std::string sent;
        std::string kept;
    };
    // The quoted answer contains a marker itself. The reply starts after the last one, so the
    // quoted marker belongs to the part that is kept.
    const std::string header = H + "old answer quoting " + M + "in the middle\n" + M;
    // The first case sends "please fix this" and leaves header plus answer in the file. In the
    // third, a line feed before the header means there is no header, so the whole text is sent and
    // replaced.
    const Case cases[] = {
        {header + "please fix this", "please fix this", header},
        {H + "prev\n" + M, "", H + "prev\n" + M},
        {"\n" + H + "prev\n" + M + "reply", "\n" + H + "prev\n" + M + "reply", ""}, // not at the start
        {std::string(largestDraft("editor"), 'z'), std::string(largestDraft("editor"), 'z'), ""},
    };
    for (const Case& c : cases) {
        script(TW::Reply("replace", "Please fix this."));
        const fs::path path = file("draft.md", c.content, 0640);
        const Outcome outcome = run({"--editor", path});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, "");
        const auto request = heard();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->kind, "editor");
        EXPECT_TRUE(request->text == c.sent) << request->text.substr(0, 200);
        EXPECT_EQ(contentOf(path), c.kept + "Please fix this.");
        struct stat status {};
        ::stat(path.c_str(), &status);
        // The file is created as 0640, unlike the 0600 default of file(), so a rewrite that fell
        // back to private permissions would be noticed.
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        EXPECT_EQ(acknowledgement(), "applied");
    }
    // No temporary file is left beside the draft.
    for (const auto& entry : fs::directory_iterator(temp.path))
        EXPECT_TRUE(entry.path().filename() == "bridge" || entry.path().filename() == "draft.md") << entry.path();
}

TEST_F(HelperRun, EditorCancelLeavesTheFileAndSucceeds) {
    environment["CORVANE_DRAFT_EDITOR"] = "1";
    const fs::path path = file("draft.md", H + "x\n" + M + "reply");
    // Unlike in shell mode, a cancel and a "replace" without text count as success here: the draft
    // simply stays as it is.
    for (std::optional<TW::Reply> answer : {std::optional(TW::Reply("cancel")), std::optional(TW::Reply("replace"))}) {
        script(answer);
        EXPECT_EQ(run({"--editor", path}).status, 0);
        EXPECT_EQ(contentOf(path), H + "x\n" + M + "reply");
        EXPECT_TRUE(heard());
    }
    script(std::nullopt); // dropped: the helper sees end of stream
    EXPECT_EQ(run({"--editor", path}).status, 1);
}

TEST_F(HelperRun, EditorFileChangedWhileWaitingIsLeftAsEdited) {
    environment["CORVANE_DRAFT_EDITOR"] = "1";
    const fs::path path = file("draft.md", "first version");
    // The hook runs after the helper has read and sent the draft but before the answer arrives, so
    // the helper must notice the change before it writes. The path is captured by value because
    // the closure is stored in the shared state.
    script(TW::Reply("replace", "ANSWER"), [path] { std::ofstream(path, std::ios::trunc) << "edited meanwhile"; });
    EXPECT_EQ(run({"--editor", path}).status, 1);
    heard();
    EXPECT_EQ(contentOf(path), "edited meanwhile");
    EXPECT_EQ(acknowledgement(), "<failed>"); // closed without "applied"
}

TEST_F(HelperRun, NoListenerIsAFailure) {
    // The ticket is still pending, so the failed connection gives 1 and not the 75 that stands for
    // no ticket.
    listener.reset();
    EXPECT_EQ(run({"--shell"}, "ls").status, 1);
}

TEST(Notepad, KeptHeaderTable) {
    struct Case {
        std::string text;
        std::optional<std::size_t> kept;
    };
    // Zero means there is no header and the whole text is the reply; no value means a header
    // without a complete marker. Otherwise the result is the offset just past the last marker: for
    // header, marker, "r", marker, "s" that is the header, two markers and one byte, which leaves
    // "s" as the reply.
    const Case cases[] = {
        {"", 0},
        {"plain reply", 0},
        {H, std::nullopt},
        {H + "answer\n", std::nullopt},
        {H + M, H.size() + M.size()},
        {H + M + "r" + M + "s", H.size() + 2 * M.size() + 1},
        {H.substr(0, H.size() - 1) + M, 0},                 // header without its line feed
        {H + M.substr(0, M.size() - 1) + "x", std::nullopt}, // marker with one line feed
    };
    for (const Case& c : cases)
        EXPECT_EQ(Helper::keptHeader(c.text), c.kept) << c.text;
}
