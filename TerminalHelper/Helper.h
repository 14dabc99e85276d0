#pragma once

// CorvaneBridge: started by the shell integration ("--shell") or as a coding
// assistant's external editor ("--editor"). Hands the draft to the running
// application over the bridge, writes the answer back, and otherwise gets out
// of the way (status 75, or the user's own editor).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Helper {
    Helper() = delete;

    // The process entry: returns the exit status.
    static int run(int argc, char** argv);

    // Notepad layout of an assistant's editor file: a header line, the
    // previous answer, the marker, then the reply that we rewrite.
    static constexpr std::string_view notepadHeader =
        "# \u2500\u2500\u2500 Claude's last response (for reference; removed on save) \u2500\u2500\u2500\n";
    static constexpr std::string_view notepadMarker =
        "# \u2500\u2500\u2500 Write your reply below this line "
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n\n";

    // How many leading bytes of an editor text are kept as its header: 0 when
    // the text is not in the notepad layout; nothing when it begins with the
    // header line but has no marker.
    static std::optional<std::size_t> keptHeader(std::string_view text);

    static bool isUTF8(std::string_view bytes);

private:
    // Replaces this process with the user's editor through /bin/sh; returns only on failure.
    static int editor(const std::vector<std::string>& arguments);
};
