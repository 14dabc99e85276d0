/*
 * Lets a test play the other end of a socket with plain system calls and compare raw bytes. A
 * frame built by framed goes out through writeAll, and readToEnd or nothingWaiting shows what came
 * back. Only writeTicket relies on the library's encoder. The socket helpers leave descriptors
 * open on success, so closing them is up to the caller.
 */
#pragma once

// Small real-resource helpers for the bridge tests: temporary folders, raw
// sockets and hand-built frames (independent of the library's own encoder).

#include <TerminalProtocol/TerminalWire.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

// Short on purpose: socket paths must stay under 104 bytes.
struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp replaces the X's in place, so this must be a writable array, and the result
        // points into it until path takes a copy.
        char pattern[] = "/tmp/cvt-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        path = made;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ignored);
    }
};

// Puts a four-byte length, highest byte first, before the body: 19 bytes of JSON get the prefix 00
// 00 00 13.
inline std::string framed(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    out.append(body);
    return out;
}

inline void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0) << "send failed: errno " << errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything until end of stream, or until nothing arrives for `patience`.
inline std::string readToEnd(int descriptor, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    std::string out;
    char chunk[65536];
    for (;;) {
        pollfd watched{descriptor, POLLIN, 0};
        // The patience starts anew for each chunk, so it limits silence and not the total time.
        const int ready = ::poll(&watched, 1, static_cast<int>(patience.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // The marker makes a stalled stream differ from the expected bytes even when all of them
        // arrived.
        if (ready <= 0)
            return out + "<timeout>";
        const ssize_t n = ::read(descriptor, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

inline bool nothingWaiting(int descriptor) {
    char byte;
    // Peeking leaves a waiting byte in place. End of stream gives 0 and so counts as false, not as
    // nothing waiting.
    const ssize_t n = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

inline int rawConnect(const fs::path& socketPath) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

inline void writeTicket(const fs::path& folder, const std::string& token, double secondsFromNow = 60) {
    // A negative secondsFromNow yields a ticket that has already expired.
    const TerminalWire::Ticket ticket{token, TerminalWire::now() + std::chrono::duration<double>(secondsFromNow)};
    FILE* file = std::fopen((folder / "pending").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string body = TerminalWire::encode(ticket);
    std::fwrite(body.data(), 1, body.size(), file);
    std::fclose(file);
}

// The second argument is a bare enumerator name such as invalid. Exceptions of other types pass
// through to the test.
#define EXPECT_FAILURE(statement, expected)                                                                  \
    do {                                                                                                     \
        try {                                                                                                \
            statement;                                                                                       \
            ADD_FAILURE() << #statement " did not throw";                                                    \
        } catch (const TerminalWire::Failure& failure) {                                                     \
            EXPECT_EQ(failure.kind(), TerminalWire::Failure::Kind::expected) << #statement;                  \
        }                                                                                                    \
    } while (0)
