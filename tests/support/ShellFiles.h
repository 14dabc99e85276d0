#pragma once

// What the shell tests put on disk: whole files read and written in one call, and the stand-in
// for a command-line coding assistant.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace corvane::test {

inline std::string slurp(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Creates the missing folders on the way.
inline void spill(const std::filesystem::path& path, const std::string& content, mode_t mode = 0644)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

// Stands in for a command-line coding assistant, installed as "claude" beside a file "template":
// it says "assistant ready" (and leaves ../ready), waits for Control-X Control-E, fills its editor
// file with the template, opens $VISUAL (else $EDITOR) on it as such tools do, then prints what
// came back and leaves a copy of the file as ../after.
inline constexpr const char* assistantScript = R"(#!/bin/zsh -f
file=$1
print -r -- "assistant ready"
: > ${0:h}/../ready
prev=
while read -rsk1 key; do
  [[ $prev == $'\x18' && $key == $'\x05' ]] && break
  prev=$key
done
cp -- ${0:h}/template $file
sh -c "${VISUAL:-${EDITOR:-vi}} \"\$1\"" sh $file
print -r -- "editor status $?"
print -r -- "came back: ${$(<$file)##*$'\n'}"
cp -- $file ${0:h}/../after
)";

} // namespace corvane::test
