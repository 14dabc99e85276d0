#pragma once

// The zsh side of the terminal route: a folder of our own with the integration file and the
// notepad link, and a marked block in the user's start-up file that sources the integration file.
// Main thread only; a few small blocking file operations.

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
    // The folder where zsh looks for its start-up files (${ZDOTDIR:-$HOME}, as a login-less zsh
    // sees it after ~/.zshenv, else as the environment says), then ".zshrc".
    static std::filesystem::path configuration();

    // Both marker lines are in the start-up file, wherever they are.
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
