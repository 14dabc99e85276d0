#pragma once

#include "Platform/Announcer.h"

#include <QStringList>

namespace corvane::test {

// Records what would have been spoken.
class FakeAnnouncer final : public platform::Announcer {
public:
    QStringList spoken;
    void announce(const QString& text, QWindow*) override { spoken << text; }
};

} // namespace corvane::test
