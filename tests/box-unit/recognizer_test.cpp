/*
 * Checks which language code Box::language gives for short texts, and that empty, blank or
 * digit-only text gives none.
 */
#include "Box.h"
#include "Platform/Linux/LinuxLanguageRecognizer.h"

#include <gtest/gtest.h>

using namespace corvane;

// CLD2 behind the recogniser, with the box's 0.8 rule on top.
TEST(LinuxLanguageRecognizer, DominantLanguagesOfRealText)
{
    platform::LinuxLanguageRecognizer cld2;
    platform::LanguageRecognizer::install(&cld2);
    struct Case {
        QString text;
        std::optional<QString> code;
    };
    const Case cases[] = {
        {"Guten Morgen! Wie geht es dir heute? Ich hoffe, du hast gut geschlafen.", "de"},
        {"Bonjour à tous, je voudrais réserver une table pour ce soir, s'il vous plaît.", "fr"},
        {"這是一個關於繁體中文的句子，我們今天去公園散步，天氣非常好。", "zh"},
        {"", std::nullopt},
        {"   \n ", std::nullopt},
        {"12345 67890", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Box::language(c.text), c.code) << c.text.toStdString();
    // The installed pointer refers to a local, so it is cleared before the test returns. The loop
    // uses EXPECT, which does not return early.
    platform::LanguageRecognizer::install(nullptr);
}
