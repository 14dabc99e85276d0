#pragma once

#include "Platform/Processes.h"

namespace corvane::platform {

class LinuxProcesses final : public Processes {
public:
    qint64 own() const override;
    std::optional<qint64> parentOf(qint64 pid) const override;
    bool alive(qint64 pid) const override;
    void pause(std::chrono::milliseconds duration) override;
    bool startDetached(const QString& program, const QStringList& arguments) override;
};

} // namespace corvane::platform
