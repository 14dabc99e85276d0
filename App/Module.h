#pragma once

// Parts of the program that are libraries of their own, loaded when first needed so that the
// launch neither loads nor binds what they link.

namespace corvane {

// The entry point `entry` of the module `file` (for example "corvane-views.so"), which lies in
// the program's library folder once installed and beside the program in the build tree. A module
// that is missing or broken ends the program with a message naming the file: the installation
// is incomplete, and the program cannot work without it.
void* moduleEntry(const char* file, const char* entry);

} // namespace corvane
