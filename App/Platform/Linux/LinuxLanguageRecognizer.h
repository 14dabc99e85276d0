#pragma once

#include "Platform/LanguageRecognizer.h"

namespace corvane::platform {

// CLD2: the language with the largest share of the text, its share as the probability when
// CLD2 calls the guess reliable.
class LinuxLanguageRecognizer final : public LanguageRecognizer {
public:
    std::optional<Hypothesis> dominant(const QString& text) override;
};

} // namespace corvane::platform
