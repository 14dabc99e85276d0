#pragma once

#include "Platform/Permission.h"

namespace corvane::platform {

// On the Linux desktop accessibility is open to every application once assistive technology is
// enabled on the accessibility bus; "trusted" means that it is.
class LinuxPermission final : public Permission {
public:
    bool trusted(bool prompt) override;
    void openSettings() override;
};

} // namespace corvane::platform
