#pragma once

#include "Platform.h"

namespace corvane::platform {

// Whether the desktop starts this application when the user logs in.
class LoginItem : public Installed<LoginItem> {
public:
    virtual ~LoginItem() = default;
    virtual bool enabled() const = 0;
    // Each reports whether it succeeded; a failure leaves the registration as it was.
    virtual bool registerItem() = 0;
    virtual bool unregisterItem() = 0;
};

} // namespace corvane::platform
