#pragma once

// What runs in the foreground of the terminals that a terminal application drives, read from the
// process table: whether a key typed into its window reaches a program that could be hurt by it.

#include <QtGlobal>

#include <filesystem>

namespace corvane::foreground {

// Some terminal that process `pid` drives has a job in its foreground, which a Ctrl+C typed into
// the window would interrupt.
bool busy(qint64 pid);

// Where the shells of the integration say whether they wait at their prompt: one file per shell,
// named by its process id, holding "prompt" or "busy".
std::filesystem::path shells();

// Control-X Control-E typed into the window of terminal application `pid` reach, in every
// terminal it drives, only a zsh of the integration that waits at its prompt, or a coding
// assistant that such a shell started with the notepad as its editor. False when any terminal
// runs something else (bash, vim, a zsh without the integration...) or cannot be read.
bool integrated(qint64 pid);

} // namespace corvane::foreground
