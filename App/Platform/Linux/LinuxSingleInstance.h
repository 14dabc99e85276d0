#pragma once

#include "Platform/SingleInstance.h"

namespace corvane::platform {

// The session bus name is the bundle identifier; its owner is the running copy, which answers
// org.freedesktop.Application.Activate with a reopen.
class LinuxSingleInstance final : public SingleInstance {
    Q_OBJECT
public:
    QList<Copy> running(const QString& identifier) override;
    bool reopen(const QString& identifier, const Copy& copy) override;
    Claim claim(const QString& identifier) override;

    static QString objectPath(const QString& identifier);

private:
    bool exported_ = false;
};

} // namespace corvane::platform
