/*
 * Answers queries about processes without keeping state between calls, so two answers may describe
 * different moments. The device numbers from heldTerminals can be passed to attached, which leads
 * from a program driving terminals to the processes running on them.
 */
#pragma once

#include "Platform/Processes.h"

namespace corvane::platform {

// Processes as /proc shows them.
class LinuxProcesses final : public Processes {
public:
    qint64 own() const override;
    std::optional<qint64> parentOf(qint64 pid) const override;
    bool alive(qint64 pid) const override;
    void pause(std::chrono::milliseconds duration) override;
    bool startDetached(const QString& program, const QStringList& arguments) override;
    std::optional<Info> info(qint64 pid) const override;
    std::optional<QList<quint64>> heldTerminals(qint64 pid) const override;
    QList<Info> attached(quint64 terminal) const override;
    std::optional<QString> environment(qint64 pid, const QString& name) const override;
};

} // namespace corvane::platform
