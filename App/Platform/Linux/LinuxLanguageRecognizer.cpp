#include "LinuxLanguageRecognizer.h"

#include <cstdio>
#include <cld2/public/compact_lang_det.h>

namespace corvane::platform {

std::optional<LanguageRecognizer::Hypothesis> LinuxLanguageRecognizer::dominant(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.trimmed().isEmpty())
        return std::nullopt; // the plain call would answer English for nothing at all
    CLD2::Language languages[3];
    int percents[3] = {};
    int bytes = 0;
    bool reliable = false;
    const CLD2::Language top = CLD2::ExtDetectLanguageSummary(utf8.constData(), int(utf8.size()), true,
        languages, percents, &bytes, &reliable);
    if (top == CLD2::UNKNOWN_LANGUAGE || top == CLD2::TG_UNKNOWN_LANGUAGE)
        return std::nullopt;
    const QString code = QString::fromLatin1(CLD2::LanguageCode(top));
    // An unreliable guess is a low-probability one.
    const double probability = reliable ? percents[0] / 100.0 : percents[0] / 200.0;
    return Hypothesis{code, probability};
}

} // namespace corvane::platform
