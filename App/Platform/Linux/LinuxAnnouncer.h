#pragma once

#include "Platform/Announcer.h"

namespace corvane::platform {

// An alert object carrying the text, shown on the window for a few seconds: AT-SPI passes its
// showing on, and screen readers speak a shown alert's name.
class LinuxAnnouncer final : public Announcer {
public:
    void announce(const QString& text, QWindow* window) override;
};

} // namespace corvane::platform
