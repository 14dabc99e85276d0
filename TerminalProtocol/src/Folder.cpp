// The bridge folder: where it is, its ticket file, its checks and the socket address.

#include "TerminalProtocol/TerminalWire.h"

#include <CorvaneConfig.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path cachesFolder() {
    if (const char* caches = std::getenv("XDG_CACHE_HOME"); caches && *caches)
        return caches;
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".cache";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return fs::path(entry->pw_dir) / ".cache";
    return fs::path("/") / ".cache";
}

} // namespace

fs::path TerminalWire::directory() {
    if (const char* folder = std::getenv("CORVANE_BRIDGE_DIRECTORY"))
        return folder;
    return cachesFolder() / corvane::config::bundleIdentifier / "terminal";
}

std::optional<TerminalWire::Ticket> TerminalWire::ticket(const fs::path& in) {
    return ticket(in, now());
}

std::optional<TerminalWire::Ticket> TerminalWire::ticket(const fs::path& in, Date now) {
    // A ticket is a token and a date; anything larger is not one of ours.
    constexpr std::size_t limit = 4096;
    // Not blocking: a FIFO or device in its place must not hold the helper up; not following a
    // link: the file is ours only if it is the file itself.
    const int descriptor = ::open((in / "pending").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0)
        return std::nullopt;
    std::string content;
    struct stat status {};
    bool whole = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::size_t>(status.st_size) <= limit;
    char chunk[1024];
    while (whole) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        content.append(chunk, static_cast<std::size_t>(got));
        whole = content.size() <= limit; // grown since fstat
    }
    ::close(descriptor);
    if (!whole)
        return std::nullopt;
    try {
        Ticket ticket = decode<Ticket>(content);
        if (!(ticket.expires > now))
            return std::nullopt;
        return ticket;
    } catch (...) {
        return std::nullopt;
    }
}

void TerminalWire::prepare(const fs::path& folder) {
    // mkdir -p, but every folder made here is private from the start.
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (part.empty() || part == partial.root_path())
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw fs::filesystem_error("cannot create the bridge folder", partial,
                                       std::error_code(errno, std::generic_category()));
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || status.st_uid != ::getuid() || !S_ISDIR(status.st_mode) ||
        (status.st_mode & 0077) != 0)
        throw Failure::invalid();
}

sockaddr_un TerminalWire::address(const fs::path& folder) {
    const std::string path = (folder / "bridge.sock").string();
    // 104 bytes with the NUL: the smallest sun_path among the systems we build for.
    constexpr std::size_t limit = 104;
    if (path.size() + 1 > limit)
        throw Failure::invalid();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

std::shared_ptr<TerminalWire::Connection> TerminalWire::connect(const fs::path& in) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        throw Failure::system(errno);
    auto connection = std::make_shared<Connection>(descriptor);
    const sockaddr_un target = address(in);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
        throw Failure::system(errno);
    if (!connection->isSameUser())
        throw Failure::invalid();
    return connection;
}
