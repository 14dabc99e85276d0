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

// Whether an element with these states takes a new value or selected text. The EDITABLE state
// says so, whatever interfaces the toolkit offers: Chromium and KTextEditor give their fields
// Text without EditableText, and the write-back selects and pastes rather than setting text.
bool writable(quint64 states);

} // namespace corvane::platform::atspi
