#pragma once

#include "Platform.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace corvane::platform {

class Processes : public Installed<Processes> {
public:
    virtual ~Processes() = default;
    virtual qint64 own() const = 0;
    virtual std::optional<qint64> parentOf(qint64 pid) const = 0;
    virtual bool alive(qint64 pid) const = 0;
    // Blocks the calling thread; used only before the event loop runs.
    virtual void pause(std::chrono::milliseconds duration) = 0;
    // Starts a program that outlives this process; false when it could not be started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
};

} // namespace corvane::platform
