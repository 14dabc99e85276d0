#pragma once

#include "Platform.h"

#include <QString>

class QWindow;

namespace corvane::platform {

// Speaks a text for assistive technology.
class Announcer : public Installed<Announcer> {
public:
    virtual ~Announcer() = default;
    // `window` is the window the announcement belongs to, when there is one.
    virtual void announce(const QString& text, QWindow* window) = 0;
};

} // namespace corvane::platform
