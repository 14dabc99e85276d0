// The application's listening socket: a thread waits in poll() and accepts;
// each accepted connection gets its own short-lived worker, a few at a time.

#include "TerminalProtocol/TerminalWire.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Counts a connection as served from its acceptance until its worker ends.
struct Serving {
    std::shared_ptr<std::atomic<int>> count;
    explicit Serving(std::shared_ptr<std::atomic<int>> serving) : count(std::move(serving)) { ++*count; }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;
    ~Serving() { --*count; }
};

void serve(std::shared_ptr<TerminalWire::Connection> connection,
           std::shared_ptr<const TerminalWire::Listener::Received> received, std::shared_ptr<Serving>) {
    using Listener = TerminalWire::Listener;
    connection->timeout(int(Listener::requestTime.count()));
    // The whole request within that time: a peer that sends a byte now and then gets no longer.
    connection->deadline(std::chrono::steady_clock::now() + Listener::requestTime);
    if (!connection->isSameUser())
        return; // released here, so closed without a reply
    std::optional<TerminalWire::Request> request;
    try {
        request = connection->receive<TerminalWire::Request>();
    } catch (...) {
        return;
    }
    // The receiver waits on the connection as long as it needs.
    connection->deadline(std::nullopt);
    try {
        (*received)(std::move(*request), std::move(connection));
    } catch (...) {
        // The receiver owns its failures; nothing may escape a worker thread.
    }
}

} // namespace

TerminalWire::Listener::Listener(const fs::path& in, Received received)
    : received_(std::make_shared<const Received>(std::move(received))) {
    prepare(in);
    const sockaddr_un target = address(in);
    path_ = in / "bridge.sock";

    // Another live copy of the application already listening here keeps its socket.
    try {
        connect(in)->close();
        throw Failure::unavailable();
    } catch (const Failure& failure) {
        if (failure.kind() == Failure::Kind::unavailable)
            throw;
    } catch (...) {
    }

    ::unlink(path_.c_str());
    // Close-on-exec from the start: a process started meanwhile by another thread must not inherit it.
    descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor_ < 0)
        throw Failure::system(errno);
    if (::bind(descriptor_, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 ||
        ::chmod(path_.c_str(), 0600) != 0 || ::listen(descriptor_, 4) != 0) {
        const int code = errno;
        ::close(descriptor_);
        throw Failure::system(code);
    }

    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(descriptor_);
        throw Failure::system(code);
    }
    try {
        thread_ = std::thread(&Listener::accepting, this);
    } catch (const std::system_error& error) {
        ::close(wake_[0]);
        ::close(wake_[1]);
        ::close(descriptor_);
        throw Failure::system(error.code().value());
    }
}

TerminalWire::Listener::~Listener() {
    const char stop = 1;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(descriptor_);
    ::unlink(path_.c_str());
}

void TerminalWire::Listener::accepting() {
    using namespace std::chrono_literals;
    // After a failed accept() the connection stays pending and poll() reports it at once again:
    // wait before the next try, longer each time, or the thread would spin until it succeeds.
    constexpr std::chrono::milliseconds firstPause = 50ms, longestPause = 1000ms;
    std::chrono::milliseconds pause = 0ms;
    pollfd watched[2] = {{descriptor_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        // While pausing, only the wake-up pipe is watched.
        const bool pausing = pause.count() > 0;
        if (::poll(pausing ? &watched[1] : watched, pausing ? 1 : 2, pausing ? int(pause.count()) : -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents != 0)
            return;
        if (!pausing && watched[0].revents == 0)
            continue;
        // Drain everything pending; the non-blocking socket says when to stop.
        for (;;) {
            const int accepted = ::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    pause = 0ms;
                } else if (errno != EINTR && errno != ECONNABORTED) {
                    // Out of descriptors or memory: give the process time to free some.
                    pause = std::min(longestPause, pause.count() > 0 ? pause * 2 : firstPause);
                }
                break;
            }
            pause = 0ms;
            auto connection = std::make_shared<Connection>(accepted);
            // A flood of connections gets no thread each: beyond the few being read, each is
            // closed at once.
            if (*serving_ >= servedAtOnce)
                continue;
            try {
                std::thread(serve, std::move(connection), received_, std::make_shared<Serving>(serving_)).detach();
            } catch (...) {
                // No thread to spare: the connection is dropped and so closed.
            }
        }
    }
}
