#pragma once

#include "Platform.h"

#include <QString>

#include <optional>

namespace corvane::platform {

// The dominant language of a text.
class LanguageRecognizer : public Installed<LanguageRecognizer> {
public:
    struct Hypothesis {
        QString code; // as the recogniser names it: "de", "zh-Hant"
        double probability = 0;
    };
    virtual ~LanguageRecognizer() = default;
    // The most likely language, none when the recogniser has no guess at all.
    virtual std::optional<Hypothesis> dominant(const QString& text) = 0;
};

} // namespace corvane::platform
