/*
 * Exercises the values derived from the system's settings and the application bundle: reading and
 * start languages, language codes and names, the preferred localisation, the application's name,
 * link addresses and grouped numbers. The readers are static and look at the current FakePlatform,
 * so a test fills its defaults, globals or bundle first and calls them afterwards. Tables that
 * depend on the platform build a new fake for each row, which keeps one row's values out of the
 * next. An invalid QVariant in a row stands for an absent entry, which is tested apart from an
 * entry of the wrong type.
 */
#include "App.h"
#include "FakePlatform.h"
#include "Settings.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

TEST(Languages, ReadingAndStartFollowTheSystemListAndTheTarget)
{
    struct Case {
        QStringList system;
        QVariant target;
        QString reading;
        std::optional<QString> start;
    };
    // The reading language is the first system language that is offered and is not the target,
    // else English: de-DE, en-US with target de gives en, but with target fr gives de. sv and nb
    // are not offered, so that list falls back to en. The start is en as soon as one recognised
    // system language is not English; a list that is empty or only English gives none.
    const Case cases[] = {
        {{"de-DE", "en-US"}, "de", "en", "en"},
        {{"de-DE", "en-US"}, {}, "de", "en"},
        {{"de-DE", "en-US"}, "fr", "de", "en"},
        {{"en-GB"}, "en", "en", std::nullopt},
        {{"sv-SE", "nb-NO"}, {}, "en", "en"},
        {{"en-US", "en-GB"}, {}, "en", std::nullopt},
        {{}, {}, "en", std::nullopt},
        {{"zh-Hans-CN", "pt-BR"}, "zh", "pt", "en"},
        {{"xx-YY", "ja-JP"}, {}, "ja", "en"},
    };
    for (const Case& c : cases) {
        FakePlatform fake;
        fake.defaults.languages = c.system;
        if (c.target.isValid())
            fake.defaults.values["target"] = c.target;
        // Names the target as well, because the same system list appears in several rows.
        const std::string label = c.system.join(',').toStdString() + " / " + c.target.toString().toStdString();
        EXPECT_EQ(Languages::reading(), c.reading) << label;
        EXPECT_EQ(Languages::start(), c.start) << label;
    }
}

TEST(Languages, SystemWideListOverridesOnlyWhenItIsAListOfStrings)
{
    FakePlatform fake;
    fake.defaults.languages = {"fr-FR"};
    fake.defaults.globals["AppleLanguages"] = QStringList{"it-IT", "en-US"};
    // The parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(Languages::mac(), (QStringList{"it-IT", "en-US"}));
    // A plain string under the same key is ignored, not treated as a list of one, and the fake's
    // own language list is used again.
    fake.defaults.globals["AppleLanguages"] = QStringLiteral("it-IT");
    EXPECT_EQ(Languages::mac(), QStringList{"fr-FR"});
}

TEST(Languages, CodesDropIdentifiersWithoutALanguage)
{
    // The code is the part before the first hyphen or underscore, if it is a known language. xx is
    // unknown, so xx-YY gives an empty string, as the empty identifier does.
    const std::pair<const char*, const char*> cases[] = {
        {"pt-BR", "pt"}, {"zh-Hans-CN", "zh"}, {"de_DE", "de"}, {"xx-YY", ""}, {"", ""},
        // Languages without a two-letter code keep their three-letter one.
        {"fil-PH", "fil"}, {"haw-US", "haw"}, {"yue-Hant-HK", "yue"}, {"ckb-IQ", "ckb"}, {"ast-ES", "ast"},
        {"nds-DE", "nds"}, {"hsb-DE", "hsb"}, {"chr-US", "chr"}, {"ceb-PH", "ceb"},
    };
    for (const auto& [identifier, code] : cases)
        EXPECT_EQ(Languages::code(identifier), code) << identifier;
}

// A system that speaks only languages without a two-letter code still starts on English, and
// reads in English, the one of them the picker offers.
TEST(Languages, ThreeLetterLanguagesCountForTheStart)
{
    FakePlatform fake;
    fake.defaults.languages = {"fil-PH"};
    // If fil were dropped here the list would be empty, and an empty list gives no start language
    // at all.
    EXPECT_EQ(Languages::systemCodes(), QStringList{"fil"});
    EXPECT_EQ(Languages::start(), "en");
    EXPECT_EQ(Languages::reading(), "en");
    fake.defaults.languages = {"yue-Hant-HK", "en-US"};
    // yue is the language that makes the start English here; en-US alone would give none.
    EXPECT_EQ(Languages::start(), "en");
}

TEST(Languages, NamesAreInTheirOwnLanguageAndCapitalised)
{
    FakePlatform fake;
    // Every shipped code by the name its own speakers give it: the language alone, no country.
    const std::pair<const char*, const char*> names[] = {
        {"en", "English"}, {"tr", "Türkçe"}, {"de", "Deutsch"}, {"es", "Español"}, {"fr", "Français"},
        {"it", "Italiano"}, {"pt", "Português"}, {"nl", "Nederlands"}, {"pl", "Polski"}, {"ru", "Русский"},
        {"uk", "Українська"}, {"ar", "العربية"}, {"hi", "हिन्दी"}, {"id", "Indonesia"}, {"ja", "日本語"},
        {"ko", "한국어"}, {"zh", "简体中文"},
    };
    // A code added to the shipped ones without a row in the table fails here, before the names are
    // compared.
    ASSERT_EQ(Languages::codes().size(), std::size(names));
    for (const auto& [code, name] : names)
        EXPECT_EQ(Languages::name(code), QString::fromUtf8(name)) << code;
    // Beyond the shipped codes: the locale's own name, else the code, each capitalised.
    EXPECT_EQ(Languages::name("sv"), QStringLiteral("Svenska"));
    // No locale is known for xq, so the code itself serves as the name, with its first letter
    // raised.
    EXPECT_EQ(Languages::name("xq"), QStringLiteral("Xq"));
}

TEST(Languages, InterfaceListsEachLocalisationOnceSorted)
{
    FakePlatform fake;
    // The duplicate and the unsorted order are deliberate: both have to be gone from the result.
    fake.bundle.localizationNames = {"en", "de", "en", "ar"};
    EXPECT_EQ(Languages::readInterface(), (QStringList{"ar", "de", "en"}));
}

TEST(Languages, PreferredLocalisationPutsTheApplicationsOwnChoiceFirst)
{
    struct Case {
        QStringList available;
        QStringList system;
        QVariant own;
        QStringList expected;
    };
    // Matching goes by language, so de-AT finds de. A system language without a localisation gives
    // en where that exists, and de where de is the only one. The application's own list wins over
    // the system's: own en beats de-DE. With nothing available the result is empty.
    const Case cases[] = {
        {{"de", "en"}, {"de-AT"}, {}, {"de"}},
        {{"de", "en"}, {"fr-FR"}, {}, {"en"}},
        {{"de", "en"}, {"de-DE"}, QStringList{"en"}, {"en"}},
        {{"de"}, {"fr-FR"}, {}, {"de"}},
        {{}, {"de-DE"}, {}, {}},
    };
    for (const Case& c : cases) {
        FakePlatform fake;
        fake.bundle.localizationNames = c.available;
        fake.defaults.languages = c.system;
        // The application's own choice is stored under the same key as the system-wide list, but
        // in values and not in globals.
        if (c.own.isValid())
            fake.defaults.values["AppleLanguages"] = c.own;
        EXPECT_EQ(preferredLocalizations(), c.expected) << c.system.join(',').toStdString();
    }
}

TEST(AppValues, BundleNameOnlyWhenAString)
{
    FakePlatform fake;
    EXPECT_EQ(readAppName(), "");
    // A number converts to the string "42" without trouble, so the type has to be checked before
    // the conversion.
    fake.bundle.infoValues["CFBundleName"] = 42;
    EXPECT_EQ(readAppName(), "");
    fake.bundle.infoValues["CFBundleName"] = "Corvane";
    EXPECT_EQ(readAppName(), "Corvane");
}

TEST(Links, RelayIsAbsentUnlessAValidAddressString)
{
    struct Case {
        QVariant value;
        std::optional<QUrl> expected;
    };
    // The number, the empty string and the text that is no address give the same result as a
    // missing entry. The accepted address keeps its trailing slash.
    const Case cases[] = {
        {{}, std::nullopt},
        {7, std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
        {"https://relay.example/api/", QUrl("https://relay.example/api/")},
    };
    for (const Case& c : cases) {
        FakePlatform fake;
        if (c.value.isValid())
            fake.bundle.infoValues["RelayURL"] = c.value;
        EXPECT_EQ(Links::readRelay(), c.expected) << c.value.toString().toStdString();
    }
}

TEST(Links, PageFillsTheLanguageAndAppendsThePage)
{
    FakePlatform fake;
    // Without a SiteURL there is no page, whether or not one is named.
    EXPECT_EQ(Links::page(), std::nullopt);
    EXPECT_EQ(Links::page("support"), std::nullopt);

    fake.bundle.infoValues["SiteURL"] = "https://corvane.example/%@";
    // Read instead of written out, so the expected addresses hold for whatever interface language
    // the test runs in.
    const QString lang = appLanguage();
    EXPECT_EQ(Links::page(), QUrl("https://corvane.example/" + lang));
    // A slash is put between the address and the page: with de as the language, "support" gives
    // /de/support.
    EXPECT_EQ(Links::page("support"), QUrl("https://corvane.example/" + lang + "/support"));
    // A slash at the end of the page's own name is kept.
    EXPECT_EQ(Links::page("help/"), QUrl("https://corvane.example/" + lang + "/help/"));

    fake.bundle.infoValues["SiteURL"] = "https://corvane.example/%@/";
    // The address already ends in a slash here, and the result must still have just one before the
    // page.
    EXPECT_EQ(Links::page("support"), QUrl("https://corvane.example/" + lang + "/support"));
}

TEST(Links, FormatFillsOnePlaceholder)
{
    EXPECT_EQ(Links::format("a/%@/b", "de"), "a/de/b");
    // The numbered form %1$@ is filled like the plain one.
    EXPECT_EQ(Links::format("a/%1$@/b", "de"), "a/de/b");
    // A doubled percent sign stands for one literal sign, so 100%% becomes 100% while the
    // placeholder after it is still filled.
    EXPECT_EQ(Links::format("100%%/%@", "en"), "100%/en");
    EXPECT_EQ(Links::format("no placeholder", "en"), "no placeholder");
}

TEST(Grouped, UsesTheLocalesGroupingAndMinusSign)
{
    // The text is UTF-8 because some signs lie outside ASCII. The Hindi row splits 12345678 from
    // the right into 678, 45, 23 and 1.
    const struct {
        const char* language;
        qint64 value;
        const char* text;
    } cases[] = {
        {"en", 4000, "4,000"},
        {"de", 4000, "4.000"},
        {"de", -1234, "-1.234"},
        // Spanish groups only from five digits on; Hindi in twos after the first three.
        {"es", 4000, "4000"},
        {"es", 12345678, "12.345.678"},
        {"hi", 12345678, "1,23,45,678"},
        // Swedish: a no-break space between the groups and a true minus sign.
        {"sv", -1234, "\u22121\u00a0234"},
        {"en", 0, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grouped(c.value, c.language), QString::fromUtf8(c.text)) << c.language << " " << c.value;
    // Without a language: the interface language.
    FakePlatform fake;
    // Compares the two forms of the call with each other, so the result does not depend on which
    // interface language is active.
    EXPECT_EQ(grouped(-1234567), grouped(-1234567, appLanguage()));
}
