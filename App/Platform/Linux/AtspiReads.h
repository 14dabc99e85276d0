#pragma once

// The snapshot reads of one element's text, what can be set, and setting its selection; all on
// the worker. Offsets are UTF-16 units above this layer, whatever the toolkit counts in.

#include "AtspiElement.h"

namespace corvane::platform::atspi {

std::optional<Accessibility::Read> readOn(LinuxElement& m, Attribute attribute);
std::optional<bool> settableOf(LinuxElement& e, Attribute attribute);
// After a role read, the rest of a snapshot in one go.
void readAhead(LinuxElement& m);
void selectIn(LinuxElement& e, TextRange range);

} // namespace corvane::platform::atspi
