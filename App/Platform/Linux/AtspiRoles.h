#pragma once

// The role table: what an AT-SPI element is called above the platform layer.

#include "AtspiElement.h"

#include <QString>

namespace corvane::platform::atspi {

// The element's role as the in-place action names it ("AXTextField", "AXTextArea", ...); absent
// when its role cannot be read.
std::optional<QString> roleName(LinuxElement& e);

// The role table itself. `states` and `insideCombo` are asked only for the roles that need them
// (each costs the application a call); `states` answers the bits of `bit()`, absent when unread.
QString roleNameOf(AtspiRole role, const std::function<std::optional<quint64>()>& states,
    const std::function<bool()>& insideCombo);

bool isPassword(LinuxElement& e);

} // namespace corvane::platform::atspi
