// The pure text rules of the helper: the notepad layout and UTF-8 validity.

#include "Helper.h"

static_assert(Helper::notepadHeader.size() == 78);
static_assert(Helper::notepadMarker.size() == 125);

std::optional<std::size_t> Helper::keptHeader(std::string_view text) {
    if (!text.starts_with(notepadHeader))
        return 0;
    // The last marker wins: an earlier one may be quoted in the previous answer.
    const std::size_t marker = text.rfind(notepadMarker);
    if (marker == std::string_view::npos)
        return std::nullopt;
    return marker + notepadMarker.size();
}

bool Helper::isUTF8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t extra;
        unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0)
                low = 0xA0; // no overlong forms
            if (lead == 0xED)
                high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F; // nothing above U+10FFFF
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= extra)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (std::size_t i = 2; i <= extra; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += extra + 1;
    }
    return true;
}
