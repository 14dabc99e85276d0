#include "TerminalForeground.h"

#include "Platform/Processes.h"

#include <TerminalProtocol/TerminalWire.h>

#include <QSet>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::foreground {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Processes;

namespace {

// How far a file's time may lag behind the clock that the process table's start times come from.
constexpr auto slack = 50ms;
// Ancestors looked at when placing a process below a shell.
constexpr int mostAncestors = 64;
constexpr const char* draftVariable = "CORVANE_DRAFT_EDITOR";

// What a shell last said, provided the note is its own: a file of this user written after the
// process started (an older one was left by a shell that died and whose number came back).
std::optional<std::string> said(const Processes::Info& shell)
{
    const fs::path file = shells() / std::to_string(shell.pid);
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid())
        return std::nullopt;
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    if (written + slack < shell.started)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text(16, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    return text;
}

bool drafts(qint64 pid)
{
    return Processes::current().environment(pid, QString::fromLatin1(draftVariable)) == QStringLiteral("1");
}

// A coding assistant that the starter of the integration ran: the process that got the notepad,
// not one that it started in turn (such as the user's own editor), below a shell of the
// integration.
bool assistant(const Processes::Info& reader)
{
    const Processes& processes = Processes::current();
    if (!drafts(reader.pid))
        return false;
    std::optional<Processes::Info> above = processes.info(reader.parent);
    if (!above || drafts(above->pid))
        return false;
    for (int step = 0; above && step < mostAncestors; ++step) {
        if (said(*above))
            return true;
        if (above->parent <= 1 || above->parent == above->pid)
            return false;
        above = processes.info(above->parent);
    }
    return false;
}

// The readers that no other reader descends from: a shell waiting for a command it started, or
// an assistant waiting for the editor it opened, leaves the keys to that one.
QList<Processes::Info> innermost(const QList<Processes::Info>& readers)
{
    const Processes& processes = Processes::current();
    QSet<qint64> pids;
    for (const Processes::Info& reader : readers)
        pids.insert(reader.pid);
    QSet<qint64> outer;
    for (const Processes::Info& reader : readers) {
        qint64 parent = reader.parent;
        for (int step = 0; parent > 1 && step < mostAncestors; ++step) {
            if (pids.contains(parent))
                outer.insert(parent);
            const auto above = processes.info(parent);
            if (!above || above->parent == parent)
                break;
            parent = above->parent;
        }
    }
    QList<Processes::Info> out;
    for (const Processes::Info& reader : readers)
        if (!outer.contains(reader.pid))
            out.append(reader);
    return out;
}

// Notes of shells that are gone, or whose number now belongs to a younger process.
void prune()
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(shells(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 10)
            continue;
        const auto shell = Processes::current().info(std::stoll(name));
        if (!shell || !said(*shell)) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

} // namespace

bool busy(qint64 pid)
{
    const Processes& processes = Processes::current();
    const auto held = processes.heldTerminals(pid);
    if (!held)
        return false;
    for (const quint64 terminal : *held) {
        const QList<Processes::Info> attached = processes.attached(terminal);
        for (const Processes::Info& process : attached) {
            if (process.foreground > 0 && process.group == process.foreground)
                return true;
        }
    }
    return false;
}

fs::path shells()
{
    return TerminalWire::directory() / "shells";
}

bool integrated(qint64 pid)
{
    const Processes& processes = Processes::current();
    const auto held = processes.heldTerminals(pid);
    if (!held)
        return false;
    prune();
    bool any = false;
    for (const quint64 terminal : *held) {
        const QList<Processes::Info> attached = processes.attached(terminal);
        if (attached.isEmpty())
            continue;
        const qint64 front = attached.first().foreground;
        QList<Processes::Info> readers;
        for (const Processes::Info& process : attached)
            if (front > 0 && process.group == front && process.readsTerminal)
                readers.append(process);
        // Keys that nobody reads now wait for whoever reads the terminal next.
        if (readers.isEmpty())
            return false;
        for (const Processes::Info& reader : innermost(readers)) {
            const bool atPrompt = reader.pid == front && said(reader) == "prompt";
            if (!atPrompt && !assistant(reader))
                return false;
        }
        any = true;
    }
    return any;
}

} // namespace corvane::foreground
