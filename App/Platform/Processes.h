#pragma once

#include "Platform.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace corvane::platform {

class Processes : public Installed<Processes> {
public:
    // What the terminal checks read of a running process.
    struct Info {
        qint64 pid = 0;
        qint64 parent = 0;
        qint64 group = 0;
        // Its controlling terminal (a device number), 0 when it has none.
        quint64 terminal = 0;
        // The process group in the foreground of that terminal, 0 when none.
        qint64 foreground = 0;
        // Its standard input is its controlling terminal: it may read the keys typed there.
        bool readsTerminal = false;
        std::chrono::system_clock::time_point started{};
    };

    virtual ~Processes() = default;
    virtual qint64 own() const = 0;
    virtual std::optional<qint64> parentOf(qint64 pid) const = 0;
    virtual bool alive(qint64 pid) const = 0;
    // Blocks the calling thread; used only before the event loop runs.
    virtual void pause(std::chrono::milliseconds duration) = 0;
    // Starts a program that outlives this process; false when it could not be started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;

    // Absent when the process is gone or cannot be read.
    virtual std::optional<Info> info(qint64 pid) const = 0;
    // The pseudo-terminals whose controlling side `pid` holds open (as a terminal application
    // does), by device number; absent when its open files cannot be read.
    virtual std::optional<QList<quint64>> heldTerminals(qint64 pid) const = 0;
    // The processes whose controlling terminal is `terminal`.
    virtual QList<Info> attached(quint64 terminal) const = 0;
    // One variable of the environment the process was started with; absent when unset or
    // unreadable.
    virtual std::optional<QString> environment(qint64 pid, const QString& name) const = 0;
};

} // namespace corvane::platform
