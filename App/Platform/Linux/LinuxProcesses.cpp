#include "LinuxProcesses.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace corvane::platform {

qint64 LinuxProcesses::own() const
{
    return ::getpid();
}

std::optional<qint64> LinuxProcesses::parentOf(qint64 pid) const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint64 parent = fields[1].toLongLong(&ok);
    return ok ? std::optional<qint64>(parent) : std::nullopt;
}

bool LinuxProcesses::alive(qint64 pid) const
{
    if (pid <= 0)
        return false;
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

} // namespace corvane::platform
