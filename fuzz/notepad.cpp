// The editor file split: the kept header ends with the last marker, the sent
// body holds no marker, and nothing is lost between them.

#include "Helper.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)Helper::isUTF8(text);
    const auto kept = Helper::keptHeader(text);
    if (!text.starts_with(Helper::notepadHeader)) {
        if (kept != 0u)
            std::abort();
        return 0;
    }
    if (!kept) {
        if (text.find(Helper::notepadMarker) != std::string_view::npos)
            std::abort();
        return 0;
    }
    // The marker cannot overlap the header line: they differ right after their dashes.
    if (*kept > text.size() || *kept < Helper::notepadHeader.size() + Helper::notepadMarker.size())
        std::abort();
    const std::string_view header = text.substr(0, *kept);
    const std::string_view body = text.substr(*kept);
    if (!header.ends_with(Helper::notepadMarker) || body.find(Helper::notepadMarker) != std::string_view::npos)
        std::abort();
    return 0;
}
