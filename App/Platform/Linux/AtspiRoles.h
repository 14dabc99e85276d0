#pragma once

// The role table: what an AT-SPI element is called above the platform layer.

#include "AtspiElement.h"

#include <QString>

namespace corvane::platform::atspi {

// The element's role as the in-place action names it ("AXTextField", "AXTextArea", ...); absent
// when its role cannot be read.
std::optional<QString> roleName(LinuxElement& e);

bool isPassword(LinuxElement& e);

} // namespace corvane::platform::atspi
