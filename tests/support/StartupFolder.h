#pragma once

// Asks zsh where its start-up files are, as the application does before it touches them, and
// waits for the answer; false when zsh could not say.

#include "FakePlatform.h"
#include "Task.h"
#include "TerminalIntegration.h"

#include <optional>

namespace corvane::test {

inline Task<void> probing(std::optional<bool>* known)
{
    *known = co_await TerminalIntegration::probed();
}

inline bool probeStartupFolder()
{
    std::optional<bool> known;
    Job::start(probing(&known));
    runUntil([&] { return known.has_value(); }, 15000);
    return known.value_or(false);
}

} // namespace corvane::test
