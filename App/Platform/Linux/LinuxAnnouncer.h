#pragma once

#include "Platform/Announcer.h"

namespace corvane::platform {

// An accessibility alert carrying the text, raised on the window (AT-SPI passes it to screen
// readers as an announcement).
class LinuxAnnouncer final : public Announcer {
public:
    void announce(const QString& text, QWindow* window) override;
};

} // namespace corvane::platform
