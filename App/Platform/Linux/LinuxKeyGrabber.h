#pragma once

#include "Platform/KeyGrabber.h"

namespace corvane::platform {

// Placeholder until the X11 grabs land: nothing is grabbed and nothing reads as taken.
class LinuxKeyGrabber final : public KeyGrabber {
    Q_OBJECT
public:
    bool taken(const KeyCombo&) override { return false; }
    bool grab(const KeyCombo&) override { return false; }
    void release(const KeyCombo&) override {}
};

} // namespace corvane::platform
