#pragma once

// The zsh side of the terminal route: a folder of our own with the integration file and the
// notepad link, and a marked block in the user's start-up file that sources the integration file.
// Main thread only; a few small blocking file operations. Asking zsh where its start-up files are
// runs on another thread.

#include "Task.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct TerminalIntegration {
    TerminalIntegration() = delete;

    static constexpr std::string_view start = "# >>> Corvane terminal integration >>>";
    static constexpr std::string_view end = "# <<< Corvane terminal integration <<<";

    // <application support>/Corvane/Terminal.
    static std::filesystem::path directory();
    // Asks a login-less zsh, off the main thread, where it looks for its start-up files
    // (${ZDOTDIR:-$HOME} once ~/.zshenv has run), unless the last answer still holds: the same
    // environment and zshenv files. False when zsh could not say.
    static Task<bool> probed();
    // That folder, then ".zshrc". Throws TerminalWire::Failure (unavailable) while no answer of
    // `probed()` holds, so that nothing is written to a file zsh may not read.
    static std::filesystem::path configuration();

    // Both marker lines are in the start-up file, wherever they are; false while the folder is
    // not known.
    static bool enabled();

    // Throw TerminalWire::Failure (unavailable: the bundle lacks the script or the helper;
    // invalid: a start marker with no end marker after it) or std::filesystem::filesystem_error
    // (among them EACCES for a start-up file that the user may not write).
    static void install();
    static void uninstall();

private:
    // Puts the block in place of the marked one, or appends it; without a block, takes it out.
    static void update(const std::optional<std::string>& block);
};

} // namespace corvane
