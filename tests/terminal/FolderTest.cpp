// The bridge folder, the ticket file, connect() and the listener, on real sockets.

#include "Environment.h"
#include "Support.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <CorvaneConfig.h>

using TW = TerminalWire;
using namespace std::chrono_literals;

namespace {

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// What the listener hands over, collected across its worker threads.
struct Inbox {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TW::Request> requests;
    std::vector<std::shared_ptr<TW::Connection>> connections;

    static TW::Listener::Received into(std::shared_ptr<Inbox> inbox) {
        return [inbox](TW::Request request, std::shared_ptr<TW::Connection> connection) {
            std::lock_guard guard(inbox->lock);
            inbox->requests.push_back(std::move(request));
            inbox->connections.push_back(std::move(connection));
            inbox->changed.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::seconds patience = 10s) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, patience, [&] { return requests.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return requests.size();
    }
};

struct Bridge : ::testing::Test {
    TempFolder temp;
    fs::path folder = temp.path / "bridge";
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
};

// A child process that gives up root for nobody before touching the socket.
// Only async-signal-safe calls after fork.
bool becomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

int exitStatus(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(Directory, FromTheVariableElseTheCachesFolder) {
    Environment environment;
    environment.set("CORVANE_BRIDGE_DIRECTORY", "/some/where");
    EXPECT_EQ(TW::directory(), fs::path("/some/where"));
    environment.set("CORVANE_BRIDGE_DIRECTORY", "");
    EXPECT_EQ(TW::directory(), fs::path(""));

    environment.unset("CORVANE_BRIDGE_DIRECTORY");
    environment.set("XDG_CACHE_HOME", "/x/cache");
    EXPECT_EQ(TW::directory(), fs::path("/x/cache") / corvane::config::bundleIdentifier / "terminal");
    environment.unset("XDG_CACHE_HOME");
    environment.set("HOME", "/home/someone");
    EXPECT_EQ(TW::directory(), fs::path("/home/someone/.cache") / corvane::config::bundleIdentifier / "terminal");
}

TEST_F(Bridge, PrepareCreatesPrivateFoldersAndRefusesOthersUnchanged) {
    const fs::path deep = temp.path / "a" / "b" / "c";
    TW::prepare(deep);
    for (const fs::path& made : {temp.path / "a", temp.path / "a" / "b", deep})
        EXPECT_EQ(modeOf(made) & 07777, 0700u) << made;
    TW::prepare(deep); // an existing good folder is fine

    const fs::path open = temp.path / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ::chmod(open.c_str(), 0755);
    EXPECT_FAILURE(TW::prepare(open), invalid);
    EXPECT_EQ(modeOf(open) & 07777, 0755u);

    const fs::path link = temp.path / "link";
    fs::create_directory_symlink(deep, link);
    EXPECT_FAILURE(TW::prepare(link), invalid);

    const fs::path file = temp.path / "file";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0600);
    EXPECT_FAILURE(TW::prepare(file), invalid);

    if (::getuid() == 0) {
        const fs::path foreign = temp.path / "foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FAILURE(TW::prepare(foreign), invalid);
    }
}

TEST_F(Bridge, TicketIsPresentOnlyBeforeItExpires) {
    TW::prepare(folder);
    EXPECT_FALSE(TW::ticket(folder)); // no file

    const TW::Date now = TW::now();
    const TW::Date expires = TW::date(TW::referenceSeconds(now)); // exactly what the file will say
    std::ofstream(folder / "pending") << TW::encode(TW::Ticket{"T", expires});
    EXPECT_FALSE(TW::ticket(folder, expires));
    EXPECT_FALSE(TW::ticket(folder, expires + 1ms));
    const auto present = TW::ticket(folder, expires - 1ms);
    ASSERT_TRUE(present);
    EXPECT_EQ(present->token, "T");
    EXPECT_TRUE(fs::exists(folder / "pending")); // never deleted by a reader

    struct Case {
        std::string content;
        bool present;
    };
    const double later = TW::referenceSeconds(now) + 60;
    const Case cases[] = {
        {R"({"token":"T","expires":)" + std::to_string(later) + R"(,"more":[1,2]})", true},
        {R"({"expires":)" + std::to_string(later) + "}", false},
        {R"({"token":null,"expires":)" + std::to_string(later) + "}", false},
        {R"({"token":"T","expires":")" + std::to_string(later) + R"("})", false},
        {"not json", false},
        {"", false},
        // Only a ticket's worth is read.
        {R"({"token":"T","expires":)" + std::to_string(later) + R"(,"pad":")" + std::string(8192, 'x') + R"("})",
         false},
    };
    for (const Case& c : cases) {
        std::ofstream(folder / "pending", std::ios::trunc) << c.content;
        EXPECT_EQ(TW::ticket(folder).has_value(), c.present) << c.content;
    }
}

TEST_F(Bridge, SocketPathsUpTo103BytesFit) {
    // folder + "/bridge.sock" (12 bytes) of exactly 103 and 104 bytes.
    const std::string base = temp.path.string() + "/";
    const auto folderFor = [&](std::size_t socketLength) {
        return fs::path(base + std::string(socketLength - 12 - base.size(), 'd'));
    };
    const fs::path fits = folderFor(103);
    ASSERT_EQ((fits / "bridge.sock").string().size(), 103u);
    {
        TW::Listener listener(fits, Inbox::into(inbox));
        auto connection = TW::connect(fits);
        connection->send(TW::Request{"t", "x", "shell"});
        EXPECT_TRUE(inbox->waitFor(1));
    }

    const fs::path tooLong = folderFor(104);
    EXPECT_FAILURE(TW::Listener(tooLong, Inbox::into(inbox)), invalid);
    TW::prepare(tooLong);
    EXPECT_FAILURE(TW::connect(tooLong), invalid);
}

TEST_F(Bridge, ListenerHandsOverRequestsWithTheirOpenConnections) {
    TW::Listener listener(folder, Inbox::into(inbox));
    EXPECT_EQ(listener.path(), folder / "bridge.sock");
    EXPECT_TRUE(S_ISSOCK(modeOf(listener.path())));
    EXPECT_EQ(modeOf(listener.path()) & 0777, 0600u);

    // Two helpers at once: both are read, each gets its own answer.
    auto first = TW::connect(folder);
    auto second = TW::connect(folder);
    second->send(TW::Request{"t2", "two", "editor"});
    first->send(TW::Request{"t1", "one", "shell"});
    ASSERT_TRUE(inbox->waitFor(2));
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& connection = inbox->connections[i];
        EXPECT_TRUE(connection->isSameUser());
        EXPECT_EQ(connection->peerPID(), ::getpid());
        connection->send(TW::Reply("replace", "for " + inbox->requests[i].token));
    }
    EXPECT_EQ(first->receive<TW::Reply>().text, "for t1");
    EXPECT_EQ(second->receive<TW::Reply>().text, "for t2");

    // Dropping the handed-over connection closes it: the helper sees end of stream.
    inbox->connections.clear();
    EXPECT_FAILURE(first->receive<TW::Reply>(), system);
}

// The request's deadline ends with the request: the application waits on the handed-over
// connection for the helper's acknowledgement as long as the user takes to accept the answer.
TEST_F(Bridge, HandedOverConnectionOutlivesTheRequestDeadline) {
    TW::Listener listener(folder, Inbox::into(inbox));
    auto helper = TW::connect(folder);
    helper->send(TW::Request{"t", "draft", "shell"});
    ASSERT_TRUE(inbox->waitFor(1));
    std::this_thread::sleep_for(TW::Listener::requestTime + 500ms);
    helper->send(TW::Reply("applied"));
    const auto& connection = inbox->connections[0];
    connection->timeout(5);
    EXPECT_EQ(connection->receive<TW::Reply>().status, "applied");
}

TEST_F(Bridge, SecondListenerIsUnavailableWhileTheFirstLives) {
    TW::Listener live(folder, Inbox::into(inbox));
    struct stat before {};
    ::lstat(live.path().c_str(), &before);

    EXPECT_FAILURE(TW::Listener(folder, Inbox::into(std::make_shared<Inbox>())), unavailable);

    struct stat after {};
    ASSERT_EQ(::lstat(live.path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The probe was dropped silently; the first listener still serves.
    TW::connect(folder)->send(TW::Request{"t", "x", "shell"});
    EXPECT_TRUE(inbox->waitFor(1));
    EXPECT_EQ(inbox->count(), 1u);
}

TEST_F(Bridge, StaleSocketIsReplacedAndReleaseRemovesIt) {
    TW::prepare(folder);
    const fs::path path = folder / "bridge.sock";
    {
        // A socket bound by a run that crashed: the file stays, nobody listens.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
        ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
        EXPECT_FAILURE(TW::connect(folder), system);
    }
    {
        TW::Listener listener(folder, Inbox::into(inbox));
        TW::connect(folder)->send(TW::Request{"t", "x", "shell"});
        EXPECT_TRUE(inbox->waitFor(1));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_FAILURE(TW::connect(folder), system); // nothing there now
}

TEST_F(Bridge, SilentOrGarbledConnectionsAreDroppedWithoutReply) {
    TW::Listener listener(folder, Inbox::into(inbox));

    const int garbled = rawConnect(listener.path());
    ASSERT_GE(garbled, 0);
    writeAll(garbled, framed(R"({"token":"t","text":"no kind"})"));
    EXPECT_EQ(readToEnd(garbled), "");
    ::close(garbled);

    const int oversized = rawConnect(listener.path());
    writeAll(oversized, std::string("\x00\x02\x00\x01", 4));
    EXPECT_EQ(readToEnd(oversized), "");
    ::close(oversized);

    const int silent = rawConnect(listener.path());
    ASSERT_GE(silent, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readToEnd(silent, 20s), ""); // end of stream, not our own patience running out
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(waited, 15s);
    ::close(silent);
    EXPECT_EQ(inbox->count(), 0u);
}

// A peer that sends its request a byte at a time, each byte well within the per-read time-out,
// still has only the request time for the whole frame: it is cut off before the frame is done.
TEST_F(Bridge, TricklingRequestIsCutAtTheFrameDeadline) {
    TW::Listener listener(folder, Inbox::into(inbox));
    const int slow = rawConnect(listener.path());
    ASSERT_GE(slow, 0);
    const std::string frame = framed(TW::encode(TW::Request{"t", "a draft sent slowly", "shell"}));
    std::size_t sent = 0;
    bool cut = false;
    for (; sent < frame.size() && !cut; ++sent) {
        // The listener's end of stream shows as readable; waiting for it paces the bytes.
        pollfd watched{slow, POLLIN, 0};
        if (::poll(&watched, 1, 300) > 0) {
            cut = true;
            break;
        }
        if (::send(slow, frame.data() + sent, 1, MSG_NOSIGNAL) != 1)
            cut = true;
    }
    EXPECT_TRUE(cut) << "the whole frame went through, " << sent << " bytes";
    EXPECT_LT(sent, frame.size());
    EXPECT_EQ(readToEnd(slow), "");
    ::close(slow);
    EXPECT_EQ(inbox->count(), 0u);
}

// A flood of connections holds a few workers at most: the ones beyond are closed as soon as they
// are accepted, before any of the held ones reaches its deadline, and the listener serves again
// once they are gone.
TEST_F(Bridge, ConnectionsBeyondAFewAreRefusedAtOnce) {
    TW::Listener listener(folder, Inbox::into(inbox));
    constexpr int held = TW::Listener::servedAtOnce, extra = 24;
    std::vector<int> open;
    for (int i = 0; i < held + extra; ++i) {
        const int descriptor = rawConnect(listener.path());
        ASSERT_GE(descriptor, 0);
        // Accepted in the order they connect: the first few are the ones held.
        open.push_back(descriptor);
    }
    // The order in which they end: every refused one before every held one.
    std::vector<int> ended;
    std::vector<bool> done(open.size(), false);
    while (ended.size() < open.size()) {
        std::vector<pollfd> watched;
        for (std::size_t i = 0; i < open.size(); ++i)
            if (!done[i])
                watched.push_back({open[i], POLLIN, 0});
        ASSERT_GT(::poll(watched.data(), watched.size(), 20000), 0) << "connections left open";
        for (const pollfd& w : watched) {
            if (w.revents == 0)
                continue;
            const std::size_t i = std::size_t(std::find(open.begin(), open.end(), w.fd) - open.begin());
            done[i] = true;
            ended.push_back(int(i));
        }
    }
    int lastRefused = -1, firstHeld = int(open.size());
    for (int at = 0; at < int(ended.size()); ++at) {
        if (ended[at] >= held)
            lastRefused = at;
        else
            firstHeld = std::min(firstHeld, at);
    }
    EXPECT_LT(lastRefused, firstHeld) << "a refused connection was held as long as a served one";
    for (const int descriptor : open)
        ::close(descriptor);

    const int late = rawConnect(listener.path());
    ASSERT_GE(late, 0);
    writeAll(late, framed(TW::encode(TW::Request{"t", "after the flood", "shell"})));
    ASSERT_TRUE(inbox->waitFor(1));
    EXPECT_EQ(inbox->requests[0].text, "after the flood");
    ::close(late);
}

TEST_F(Bridge, ConnectRefusesAListenerOfAnotherUser) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    ASSERT_EQ(::chmod(temp.path.c_str(), 01777), 0); // the other user makes its own folder here
    const fs::path path = folder / "bridge.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        if (!becomeNobody() || ::mkdir(folder.c_str(), 0700) != 0)
            ::_exit(2);
        const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening, 4) != 0)
            ::_exit(3);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(4);
        while (::read(done[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "child failed: " << exitStatus(child);

    EXPECT_FAILURE(TW::connect(folder), invalid);
    // Not ours to take over either: the folder belongs to the other user.
    EXPECT_FAILURE(TW::Listener(folder, Inbox::into(inbox)), invalid);
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));

    ::close(done[1]);
    ::close(ready[0]);
    EXPECT_EQ(exitStatus(child), 0);
}

TEST_F(Bridge, ListenerDropsAPeerOfAnotherUser) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    TW::Listener listener(folder, Inbox::into(inbox));
    // Let the other user reach the socket at all; the credential check must still refuse it.
    ASSERT_EQ(::chmod(temp.path.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(listener.path().c_str(), 0666), 0);
    const std::string frame = framed(TW::encode(TW::Request{"t", "from nobody", "shell"}));
    const std::string path = listener.path().string();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!becomeNobody())
            ::_exit(2);
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        // The listener may drop us before the frame is even out.
        if (::send(descriptor, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size()))
            ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 4);
        timeval patience{10, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char byte;
        const ssize_t got = ::read(descriptor, &byte, 1);
        // Closed without a reply: end of stream, or a reset because our frame was never read.
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            ::_exit(0);
        ::_exit(got > 0 ? 5 : 6);
    }
    EXPECT_EQ(exitStatus(child), 0);
    EXPECT_EQ(inbox->count(), 0u);

    // The same listener still serves its own user.
    TW::connect(folder)->send(TW::Request{"t", "mine", "shell"});
    ASSERT_TRUE(inbox->waitFor(1));
    EXPECT_EQ(inbox->requests[0].text, "mine");
}

namespace {

// User plus system time of a process so far, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 11; ++i) // state ... cmajflt
        rest >> field;
    long user = 0, system = 0;
    rest >> user >> system;
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

} // namespace

// Out of descriptors, accept() fails while the connection stays pending: the listener must wait
// for the process to recover rather than spin, and then still serve the connection.
TEST_F(Bridge, ListenerWaitsWhileAcceptFails) {
    TW::prepare(folder);
    int ready[2], resume[2], served[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(resume), 0);
    ASSERT_EQ(::pipe(served), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int done = served[1];
        TW::Listener listener(folder, [done](TW::Request request, std::shared_ptr<TW::Connection>) {
            const char byte = request.text == "late" ? 'y' : 'n';
            (void)!::write(done, &byte, 1);
        });
        const rlimit few{128, 128};
        ::setrlimit(RLIMIT_NOFILE, &few);
        std::vector<int> filler;
        for (int descriptor; (descriptor = ::open("/dev/null", O_RDONLY)) >= 0;)
            filler.push_back(descriptor);
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(resume[0], &byte, 1);
        for (const int descriptor : filler)
            ::close(descriptor);
        ::pause();
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const int pending = rawConnect(folder / "bridge.sock");
    ASSERT_GE(pending, 0);
    writeAll(pending, framed(TW::encode(TW::Request{"t", "late", "shell"})));

    const double before = cpuSeconds(child);
    std::this_thread::sleep_for(1500ms);
    const double spent = cpuSeconds(child) - before;
    std::printf("listener CPU while accept() fails: %.3f s in 1.5 s\n", spent);
    EXPECT_LT(spent, 0.3);

    (void)!::write(resume[1], &byte, 1);
    pollfd watched{served[0], POLLIN, 0};
    EXPECT_EQ(::poll(&watched, 1, 10000), 1) << "the connection was never served";
    EXPECT_EQ(::read(served[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');

    ::kill(child, SIGKILL);
    exitStatus(child);
    for (int descriptor : {ready[0], ready[1], resume[0], resume[1], served[0], served[1], pending})
        ::close(descriptor);
}
