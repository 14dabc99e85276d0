#pragma once

// A zsh of the terminal integration as the capture finds it: in the process table of the fake
// platform, and with its note in the real bridge folder (named by CORVANE_BRIDGE_DIRECTORY).

#include "FakePlatform.h"
#include "TerminalForeground.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::test {

// The terminal application `terminal` drives one terminal whose foreground is the shell `shell`,
// which says `note` ("prompt": it waits at its prompt).
inline void integratedShell(FakeProcesses& processes, qint64 terminal, qint64 shell, const std::string& note = "prompt")
{
    namespace fs = std::filesystem;
    constexpr quint64 device = 0x8802;
    processes.held[terminal] = {device};
    processes.infos[shell] = {.pid = shell, .parent = terminal, .group = shell, .terminal = device,
        .foreground = shell, .readsTerminal = true,
        .started = std::chrono::system_clock::now() - std::chrono::hours(1)};
    // The bridge folder must stay private, as the shell makes it.
    const fs::path notes = foreground::shells();
    fs::create_directories(notes);
    fs::permissions(notes.parent_path(), fs::perms::owner_all);
    std::ofstream(notes / std::to_string(shell)) << note;
}

} // namespace corvane::test
