#pragma once

#include "Platform/LanguageRecognizer.h"

#include <QHash>

namespace corvane::test {

// Answers the hypothesis scripted for a text; none for any other text.
class FakeLanguageRecognizer final : public platform::LanguageRecognizer {
public:
    QHash<QString, Hypothesis> answers;
    std::optional<Hypothesis> dominant(const QString& text) override
    {
        const auto it = answers.constFind(text);
        if (it == answers.constEnd())
            return std::nullopt;
        return *it;
    }
};

} // namespace corvane::test
