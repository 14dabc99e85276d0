/*
 * Answers questions about processes by reading /proc afresh on each call, with signal 0 as the
 * test for life. One parser turns the fields of a stat line into an Info, both for a single
 * process and for the scan of all processes on a terminal. Terminals are compared as device
 * numbers throughout, so the kernel's encoding is converted before any comparison. A process can
 * end between two reads, so missing files and short lines yield no result instead of an error.
 */
#include "LinuxProcesses.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace corvane::platform {

namespace {

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The fields of /proc/<pid>/stat after the command name, which may hold spaces and parentheses:
// the first is the state (field 3 of the whole line).
QList<QByteArray> statFields(qint64 pid)
{
    const QByteArray text = readWhole(QStringLiteral("/proc/%1/stat").arg(pid));
    // The last parenthesis ends the name even when the name holds one: "42 (a) b) S 7" gives S as
    // field 0 and 7, the parent, as field 1. A vanished process gives empty text and so no fields.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 > text.size())
        return {};
    return text.mid(close + 2).trimmed().split(' ');
}

// The kernel writes a terminal's device number in its own encoding.
quint64 terminalDevice(quint64 encoded)
{
    if (encoded == 0)
        return 0;
    // The minor number is split around the major: 0x8801 is major 136, minor 1, while 0x10882c is
    // major 136, minor 300 (0x100 from the high bits, 0x2c from the low byte). makedev puts them
    // in the form that stat reports, so the two can be compared.
    const unsigned major = unsigned((encoded >> 8) & 0xfff);
    const unsigned minor = unsigned((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
    return quint64(::makedev(major, minor));
}

double seconds(clockid_t clock)
{
    timespec now {};
    ::clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::optional<Processes::Info> parse(qint64 pid, const QList<QByteArray>& fields)
{
    // state ppid pgrp session tty_nr tpgid ... starttime is the 20th.
    if (fields.size() < 20)
        return std::nullopt;
    Processes::Info info;
    info.pid = pid;
    info.parent = fields[1].toLongLong();
    info.group = fields[2].toLongLong();
    info.terminal = terminalDevice(fields[4].toULongLong());
    // The kernel gives -1 when there is no foreground group; that becomes 0.
    info.foreground = qMax<qint64>(0, fields[5].toLongLong());
    // The start counts clock ticks since boot; the clock that counts since boot says how long ago.
    static const double tick = double(::sysconf(_SC_CLK_TCK));
    // With 100 ticks a second, a start of 25000 is 250 s after boot; at 1000 s of uptime the
    // process began 750 s ago. CLOCK_BOOTTIME also counts time spent suspended, as the start field
    // does.
    const double ago = seconds(CLOCK_BOOTTIME) - fields[19].toDouble() / tick;
    const auto since = std::chrono::duration<double>(seconds(CLOCK_REALTIME) - ago);
    info.started = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
    if (info.terminal != 0) {
        struct stat input {};
        // stat follows the link to the open file itself, so input from a pipe, a file or another
        // terminal does not count.
        if (::stat(QByteArray("/proc/" + QByteArray::number(pid) + "/fd/0").constData(), &input) == 0)
            info.readsTerminal = S_ISCHR(input.st_mode) && quint64(input.st_rdev) == info.terminal;
        else
            // Its files cannot be read while it replaces its program: it may read the terminal.
            info.readsTerminal = errno != ENOENT;
    }
    return info;
}

} // namespace

qint64 LinuxProcesses::own() const
{
    return ::getpid();
}

std::optional<qint64> LinuxProcesses::parentOf(qint64 pid) const
{
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint64 parent = fields[1].toLongLong(&ok);
    return ok ? std::optional<qint64>(parent) : std::nullopt;
}

bool LinuxProcesses::alive(qint64 pid) const
{
    // For kill, 0 and negative numbers mean process groups, not one process.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but belongs to someone else.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

void LinuxProcesses::pause(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

bool LinuxProcesses::startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

std::optional<Processes::Info> LinuxProcesses::info(qint64 pid) const
{
    if (pid <= 0)
        return std::nullopt;
    return parse(pid, statFields(pid));
}

std::optional<QList<quint64>> LinuxProcesses::heldTerminals(qint64 pid) const
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* listing = ::opendir(folder.constData());
    // No value means the folder could not be opened; an empty list means it was read and no
    // terminal was found.
    if (!listing)
        return std::nullopt;
    QList<quint64> held;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[64] = {};
        const ssize_t length = ::readlinkat(::dirfd(listing), entry->d_name, target, sizeof target - 1);
        if (length <= 0)
            continue;
        // readlinkat adds no terminator, so the length is passed on. A target cut at 63 bytes
        // cannot equal either short name below.
        const QByteArray link(target, length);
        if (link != "/dev/ptmx" && link != "/dev/pts/ptmx")
            continue;
        // The controlling side names the terminal it drives by its index under /dev/pts.
        const QByteArray details = readWhole(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(entry->d_name));
        for (const QByteArray& line : details.split('\n')) {
            if (!line.startsWith("tty-index:"))
                continue;
            struct stat device {};
            // The tag is 10 characters long, so an index of 3 leads to /dev/pts/3. Several
            // descriptors may drive one terminal; its device is listed once.
            const QByteArray path = "/dev/pts/" + line.mid(10).trimmed();
            if (::stat(path.constData(), &device) == 0 && S_ISCHR(device.st_mode) && !held.contains(device.st_rdev))
                held.append(quint64(device.st_rdev));
        }
    }
    ::closedir(listing);
    return held;
}

QList<Processes::Info> LinuxProcesses::attached(quint64 terminal) const
{
    QList<Info> found;
    // Processes without a terminal also have device 0 and would all match.
    if (terminal == 0)
        return found;
    DIR* listing = ::opendir("/proc");
    if (!listing)
        return found;
    while (const dirent* entry = ::readdir(listing)) {
        bool number = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&number);
        if (!number || pid <= 0)
            continue;
        // The same fields serve the terminal test and the parsing, so both see one state of the
        // process.
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() < 20 || terminalDevice(fields[4].toULongLong()) != terminal)
            continue;
        if (const auto info = parse(pid, fields))
            found.append(*info);
    }
    ::closedir(listing);
    return found;
}

std::optional<QString> LinuxProcesses::environment(qint64 pid, const QString& name) const
{
    const QByteArray all = readWhole(QStringLiteral("/proc/%1/environ").arg(pid));
    // The equals sign keeps HOME from matching HOMEPAGE=x. A variable set to nothing gives an
    // empty string, while an absent one or an unreadable file gives no value.
    const QByteArray prefix = name.toLocal8Bit() + '=';
    for (const QByteArray& entry : all.split('\0')) {
        if (entry.startsWith(prefix))
            return QString::fromLocal8Bit(entry.mid(prefix.size()));
    }
    return std::nullopt;
}

} // namespace corvane::platform
