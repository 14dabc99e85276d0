// The helper's one pass: ticket, draft, request, answer, write-back, "applied".
// Synchronous and silent: the exit status is the only report.

#include "Helper.h"

#include <TerminalProtocol/TerminalWire.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int ok = 0;
constexpr int failed = 1;
constexpr int usage = 64;
// Returned only for "--shell" without a valid ticket; "--editor" then starts the user's own editor
// instead.
constexpr int nothingPending = 75;

// Reads a whole file, never more than limit + 1 bytes, so that an oversized
// file is told apart from one of exactly the limit.
std::optional<std::string> readBounded(const char* path, std::size_t limit) {
    // O_NOFOLLOW fails on a symbolic link in the last path component, so a link put there after
    // run's lstat is still refused.
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return std::nullopt;
    std::string content;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // What was read before the error is dropped, so half a draft is never sent.
        if (got < 0) {
            ::close(descriptor);
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(chunk, static_cast<std::size_t>(got));
        if (content.size() > limit)
            break;
    }
    ::close(descriptor);
    // Content past the limit is still returned: run refuses it by size on the first read, and on
    // the second because it differs from the input.
    return content;
}

// Standard input in chunks of at most 8192 bytes, given up past the limit.
std::optional<std::string> readInput(std::size_t limit) {
    std::string content;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        // End of input is the only success; empty input gives an empty string, not nothing.
        if (got == 0)
            return content;
        content.append(chunk, static_cast<std::size_t>(got));
        if (content.size() > limit)
            return std::nullopt;
    }
}

// One write may take only part of the bytes: if 5 of 12 go out, the view shrinks to the remaining
// 7 and the loop goes on. Empty bytes succeed without a write.
bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A new file beside the old one, given the old permission bits and then moved
// over it, so that a reader sees either the old or the whole new content.
bool replaceFile(const std::string& path, std::string_view content, mode_t mode) {
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    // The temporary file shares the target's folder because rename cannot cross file systems.
    // "/tmp/a.md" gives "/tmp/.a.md.corvane-XXXXXX"; a bare "a.md" has no parent, so "." stands
    // in.
    std::string temporary = (folder / ("." + target.filename().string() + ".corvane-XXXXXX")).string();
    // mkstemp fills in the X's in place and creates the file readable by its owner only, hence the
    // fchmod before the rename.
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0)
        return false;
    const bool written = writeAll(descriptor, content) && ::fchmod(descriptor, mode) == 0;
    // close comes first in the condition so that the descriptor is released even after a failed
    // write. The rename runs only if everything before it succeeded; otherwise the old file stays
    // untouched.
    if (::close(descriptor) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

// The ticket decides the path: without one the helper steps aside, with one it must finish the
// exchange or fail. Exceptions end as the failed status, and the draft file is not touched until
// the answer has arrived.
int Helper::run(int argc, char** argv) {
    try {
        // argc can be 0; the range is then empty and leads to the usage status.
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        if (arguments.empty() || (arguments[0] != "--shell" && arguments[0] != "--editor"))
            return usage;
        const bool shell = arguments[0] == "--shell";

        const std::filesystem::path folder = TerminalWire::directory();
        const std::optional<TerminalWire::Ticket> ticket = TerminalWire::ticket(folder);
        if (!ticket) {
            if (shell)
                return nothingPending;
            return editor(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
        }

        std::string input;
        std::string path;
        if (!shell) {
            const char* draftEditor = std::getenv("CORVANE_DRAFT_EDITOR");
            // Exactly two arguments are accepted here, the mode and one file; several files could
            // not be matched to one answer.
            if (!draftEditor || std::string_view(draftEditor) != "1" || arguments.size() != 2)
                return failed;
            path = arguments[1];
            struct stat status {};
            // lstat judges the path itself, so a link is refused along with folders, devices and
            // other users' files. The size is only an early check: the file may still grow before
            // it is read, so the content is measured again below.
            if (::lstat(path.c_str(), &status) != 0 || status.st_uid != ::getuid() || !S_ISREG(status.st_mode) ||
                static_cast<std::size_t>(status.st_size) > TerminalWire::maximumBytes)
                return failed;
            auto content = readBounded(path.c_str(), TerminalWire::maximumBytes);
            if (!content)
                return failed;
            input = std::move(*content);
        } else {
            auto content = readInput(TerminalWire::maximumBytes);
            if (!content)
                return failed;
            input = std::move(*content);
        }
        // The text travels as JSON, whose strings must be valid UTF-8.
        if (input.size() > TerminalWire::maximumBytes || !isUTF8(input))
            return failed;

        std::size_t headerLength = 0;
        if (!shell) {
            // A 78-byte header line, a 100-byte previous answer and the 125-byte marker give 303
            // kept bytes. Text in another layout gives 0 and is sent whole; a header line without
            // its marker stops here.
            const auto kept = keptHeader(input);
            if (!kept)
                return failed;
            headerLength = *kept;
        }
        // Both views point into input, which must stay unchanged until the content is put together
        // and compared with the file.
        const std::string_view header = std::string_view(input).substr(0, headerLength);
        const std::string_view body = std::string_view(input).substr(headerLength);

        std::shared_ptr<TerminalWire::Connection> connection;
        try {
            connection = TerminalWire::connect(folder);
        } catch (...) {
            return failed;
        }
        // Optional because Reply has no default constructor and must outlive the try block.
        std::optional<TerminalWire::Reply> reply;
        try {
            // Limits each blocked read or write, not the exchange as a whole.
            connection->timeout(300);
            connection->send(TerminalWire::Request{ticket->token, std::string(body), shell ? "shell" : "editor"});
            reply = connection->receive<TerminalWire::Reply>();
        } catch (...) {
            connection->close();
            return failed;
        }
        // Without a replacement nothing is written. The shell gets a failure, the editor caller a
        // success with its file as it was.
        if (reply->status != "replace" || !reply->text) {
            connection->close();
            return shell ? failed : ok;
        }

        std::string content(header);
        content += *reply->text;

        if (shell) {
            // A closed standard output is a failure to report, not a signal to die of.
            std::signal(SIGPIPE, SIG_IGN);
            if (!writeAll(STDOUT_FILENO, content)) {
                connection->close();
                return failed;
            }
        } else {
            // The file may have changed while the answer was awaited; replacing it then would lose
            // those edits, so it must still equal what was sent.
            const auto now = readBounded(path.c_str(), TerminalWire::maximumBytes);
            if (!now || *now != input) {
                connection->close();
                return failed;
            }
            struct stat status {};
            // The mask leaves only the permission bits: 0100644 becomes 0644.
            if (::stat(path.c_str(), &status) != 0 || !replaceFile(path, content, status.st_mode & 07777)) {
                connection->close();
                return failed;
            }
        }

        // Sent only after the write-back succeeded. The answer is already in place, so a lost
        // notice does not change the status.
        try {
            connection->send(TerminalWire::Reply("applied"));
        } catch (...) {
        }
        connection->close();
        return ok;
    } catch (...) {
        return failed;
    }
}

int Helper::editor(const std::vector<std::string>& arguments) {
    const char* chosen = std::getenv("CORVANE_ORIGINAL_EDITOR");
    // The shell splits the variable's words, while "$@" keeps each file name whole: "vi -n"
    // becomes exec vi -n "$@". Through exec the editor takes the shell's place, and its exit
    // status becomes the helper's.
    const std::string command = std::string("exec ") + (chosen && *chosen ? chosen : "vi") + " \"$@\"";
    std::vector<char*> vector;
    vector.push_back(const_cast<char*>("sh"));
    vector.push_back(const_cast<char*>("-c"));
    vector.push_back(const_cast<char*>(command.c_str()));
    // Becomes $0 of the shell; without it the first file name would land there and be missing from
    // "$@".
    vector.push_back(const_cast<char*>("corvane-editor"));
    for (const std::string& argument : arguments)
        vector.push_back(const_cast<char*>(argument.c_str()));
    // execv needs the closing null. The pointers borrow from command and arguments, which must
    // stay alive and unchanged until the call.
    vector.push_back(nullptr);
    ::execv("/bin/sh", vector.data());
    return failed;
}
