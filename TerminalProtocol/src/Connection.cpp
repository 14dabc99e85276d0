// One connected bridge socket: framed sends and receives, peer checks, close.

#include "TerminalProtocol/TerminalWire.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Waits until the descriptor has bytes (or its end) to read; false once the deadline has passed.
bool readableBefore(int descriptor, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as past. Worked out
        // anew each round, so interruptions do not extend the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{descriptor, POLLIN, 0};
        // The cap keeps the value within int; a deadline 90 seconds away takes a poll of 60
        // seconds and another of about 30.
        const int ready = ::poll(&watched, 1, int(std::min<std::int64_t>(left.count(), 60000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true; // the read reports what is wrong
    }
}

} // namespace

TerminalWire::Connection::Connection(int descriptor) : descriptor_(descriptor) {
    // Linux has no per-socket SIGPIPE switch; writes pass MSG_NOSIGNAL instead.
    ::fcntl(descriptor_, F_SETFD, FD_CLOEXEC);
}

TerminalWire::Connection::~Connection() {
    close();
}

void TerminalWire::Connection::write(const std::string& body) {
    if (body.size() > maximumBytes)
        throw Failure::invalid();
    const std::string buffer = frame(body);

    // Held for the whole frame, so that frames from two threads cannot mix. close() needs the same
    // lock and waits for a send in progress.
    std::lock_guard guard(lock_);
    if (descriptor_ < 0)
        throw Failure::unavailable();
    std::size_t written = 0;
    while (written < buffer.size()) {
        ssize_t count = ::send(descriptor_, buffer.data() + written, buffer.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        // With a timeout set, a send that waits too long ends here as EAGAIN.
        if (count <= 0)
            throw Failure::system(count == 0 ? EPIPE : errno);
        written += static_cast<std::size_t>(count);
    }
}

// The prefix is checked before the body is read, so a peer cannot make the buffer larger than
// maximumBytes. The two reads are not one locked step: only one thread at a time may receive, or
// one could take the other's bytes.
std::string TerminalWire::Connection::receiveBody() {
    const std::string prefix = read(4);
    const std::size_t length = bodyLength(reinterpret_cast<const unsigned char*>(prefix.data()));
    return read(length);
}

std::string TerminalWire::Connection::read(std::size_t count) {
    int descriptor;
    {
        std::lock_guard guard(lock_);
        descriptor = descriptor_;
        if (descriptor < 0)
            throw Failure::unavailable();
        // Counted under the same lock that copied the descriptor, so close() cannot release the
        // number between the two.
        ++readers_;
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    {
        std::lock_guard guard(lock_);
        // Copied once per read: a deadline set during the prefix first applies to the body.
        deadline = deadline_;
    }
    std::string buffer(count, '\0');
    std::size_t done = 0;
    int failure = 0;
    while (done < count) {
        if (deadline && !readableBefore(descriptor, *deadline)) {
            // The same code that an expired socket timeout gives, so callers see one kind of
            // timeout.
            failure = EAGAIN;
            break;
        }
        ssize_t got = ::read(descriptor, buffer.data() + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // End of stream has no errno of its own; report it as a reset peer.
            failure = got == 0 ? ECONNRESET : errno;
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    {
        std::lock_guard guard(lock_);
        // If close() came during the read, the last reader out releases the descriptor.
        if (--readers_ == 0 && closeLater_ >= 0) {
            ::close(closeLater_);
            closeLater_ = -1;
        }
    }
    // Thrown only after the reader count has dropped; otherwise a failed read would keep the
    // descriptor open for good. Bytes already received are discarded.
    if (failure != 0)
        throw Failure::system(failure);
    return buffer;
}

// Asks the kernel, not the peer, for the user id. A closed connection or a failed query counts as
// another user.
bool TerminalWire::Connection::isSameUser() const {
    std::lock_guard guard(lock_);
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (descriptor_ < 0 || ::getsockopt(descriptor_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return size == sizeof credentials && credentials.uid == ::getuid();
}

std::optional<std::int32_t> TerminalWire::Connection::peerPID() const {
    std::lock_guard guard(lock_);
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (descriptor_ < 0 || ::getsockopt(descriptor_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    // The kernel reports 0 for a peer outside our pid namespace.
    if (size != sizeof credentials || credentials.pid <= 0)
        return std::nullopt;
    return credentials.pid;
}

// Applies to each blocked call and starts over with the next, so a slow trickle of bytes can
// outlast it; deadline() bounds the total. Zero seconds means no limit.
void TerminalWire::Connection::timeout(int seconds) {
    std::lock_guard guard(lock_);
    if (descriptor_ < 0)
        return;
    timeval value{};
    value.tv_sec = seconds;
    ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

void TerminalWire::Connection::deadline(std::optional<std::chrono::steady_clock::time_point> at) {
    std::lock_guard guard(lock_);
    deadline_ = at;
}

void TerminalWire::Connection::close() {
    std::lock_guard guard(lock_);
    // A second close does nothing, so the destructor may follow an explicit one.
    if (descriptor_ < 0)
        return;
    // Shutting down first wakes a read blocked in another thread with end of stream.
    ::shutdown(descriptor_, SHUT_RDWR);
    // With a read running on descriptor 7, 7 is parked in closeLater_ and that read closes it on
    // its way out; with none it is closed at once.
    if (readers_ > 0)
        closeLater_ = descriptor_;
    else
        ::close(descriptor_);
    // From here on new sends and reads fail as unavailable.
    descriptor_ = -1;
}

// Gives -1 once closed. The number stays owned by the connection, so callers must not close it.
int TerminalWire::Connection::descriptor() const {
    std::lock_guard guard(lock_);
    return descriptor_;
}
