#pragma once

#include "Platform.h"

namespace corvane::platform {

// The permission to read and drive other applications through accessibility.
class Permission : public Installed<Permission> {
public:
    virtual ~Permission() = default;
    // Whether this application may use accessibility. With `prompt`, asks the system to grant it
    // when it is not granted.
    virtual bool trusted(bool prompt) = 0;
    // Opens the system's accessibility settings, where it has them.
    virtual void openSettings() = 0;
};

} // namespace corvane::platform
