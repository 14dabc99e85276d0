#pragma once

// The one table of terminal applications: which front applications are terminals, how each takes
// a paste from the clipboard, and whether its screen text can be read over accessibility.

#include "Platform/Workspace.h"

#include <QString>

#include <span>

namespace corvane::terminals {

// The key that pastes the clipboard into a terminal by default. Ctrl is Command here.
enum class PasteKey {
    // Ctrl+V, as in any other application.
    ctrlV,
    // Ctrl+Shift+V: Ctrl+V goes to the program in the terminal as ^V.
    ctrlShiftV,
    // No default key pastes the clipboard: own the primary selection with the same bytes and
    // send Shift+Insert, which pastes it.
    shiftInsert,
};

struct Terminal {
    // WM_CLASS class or application id, lower case.
    const char* identifier;
    PasteKey paste;
    // Its screen text is readable over accessibility.
    bool screenReadable;
};

// Every entry, in table order.
std::span<const Terminal> all();
// The entry of a front application identifier (matched ignoring case); null when it is no
// terminal.
const Terminal* find(const QString& identifier);
bool isTerminal(const QString& identifier);
// The entry of a front application by its identifier, else by its window's instance name (a
// terminal started with a class of its own, as drop-down terminals are, keeps its instance name).
const Terminal* find(const platform::Workspace::Application& application);
// The paste key of a front application: ctrlV for anything that is not a terminal.
PasteKey pasteKey(const QString& identifier);
PasteKey pasteKey(const platform::Workspace::Application& application);

} // namespace corvane::terminals
