// The prompt box at the bottom of a terminal's screen text, the prompt text made of its rows and
// the test that refuses commands, placeholders and the assistant's own suggestion.

#include "InPlaceReading.h"

#include <gtest/gtest.h>

using corvane::InPlaceReading;

namespace {

// Together with nbsp it opens the first row of a box. An ordinary space in place of nbsp leaves
// the screen without a prompt.
const QString chevron = QStringLiteral("\u276F");
const QString nbsp = QStringLiteral("\u00A0");

QString rule(int width = 24)
{
    return QString(width, QChar(0x2500));
}

QString first(const QString& text)
{
    return chevron + nbsp + text;
}

QString screen(const QStringList& lines)
{
    return lines.join(u'\n');
}

// Alternates the two kinds of blank line, three spaces at even positions and an empty string at
// odd ones: blanks(3) gives "   ", "", "   ".
QStringList blanks(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << (i % 2 ? QString() : QStringLiteral("   "));
    return lines;
}

// Both rules take the same width, because a box counts only when they match. Cases that need
// unequal rules build their lines by hand.
QStringList box(const QStringList& rows, int width = 24)
{
    return QStringList{rule(width)} + rows + QStringList{rule(width)};
}

const QString hint = QStringLiteral("  ? for shortcuts");

// rows is nullopt where no prompt box may be found. That differs from a list with one empty
// string, which is a box whose first row holds no text.
struct Case {
    const char* name;
    QString screen;
    std::optional<QStringList> rows;
};

} // namespace

TEST(PromptBox, ShapesOfTheScreen)
{
    // Builds the tallest box still accepted: row 0 behind the chevron and rows 1 to 38 behind two
    // spaces, 39 in all. The refused case appends "  row 39" as the fortieth.
    QStringList many{first("row 0")};
    for (int i = 1; i < 39; ++i)
        many << QStringLiteral("  row %1").arg(i);
    QStringList manyRows;
    for (int i = 0; i < 39; ++i)
        manyRows << QStringLiteral("row %1").arg(i);

    // The pairs sit on either side of a limit. The hint plus blanks(11) is 12 lines below the box
    // and passes, plus blanks(12) it is 13 and fails, so blank lines count too. Cornered rules are
    // still 24 characters long (22 plus two corners, or 23 plus one), which leaves the corner
    // itself as the reason for refusal. A continuation row loses exactly two leading spaces: "
    // second" becomes "  second", and "  " becomes an empty row.
    const std::vector<Case> cases = {
        {"plain box", screen(QStringList{"$ claude", ""} + box({first("hello")}) + QStringList{hint}), QStringList{"hello"}},
        {"continuation rows keep their spacing", screen(box({first("first  "), "    second", "  ", "  \U0001F600 third"}) + QStringList{hint}),
         QStringList{"first  ", "  second", "", "\U0001F600 third"}},
        {"12 lines below", screen(box({first("x")}) + QStringList{hint} + blanks(11)), QStringList{"x"}},
        {"13 lines below", screen(box({first("x")}) + QStringList{hint} + blanks(12)), std::nullopt},
        {"only blank lines below", screen(box({first("x")}) + blanks(3)), std::nullopt},
        {"nothing below", screen(box({first("x")})), std::nullopt},
        {"a second prompt below", screen(box({first("x")}) + QStringList{"   " + chevron + " more"}), std::nullopt},
        {"a tab before a chevron below is not a prompt", screen(box({first("x")}) + QStringList{"\t" + chevron + " more"}), QStringList{"x"}},
        {"rules of different widths", screen(QStringList{rule(24), first("x"), rule(23), hint}), std::nullopt},
        {"rounded corners", screen(QStringList{"\u256D" + rule(22) + "\u256E", first("x"), "\u2570" + rule(22) + "\u256F", hint}), std::nullopt},
        {"a corner on one rule", screen(QStringList{rule(24), first("x"), rule(23) + "\u256F", hint}), std::nullopt},
        {"adjacent rules", screen(QStringList{rule(), rule(), hint}), std::nullopt},
        {"39 rows", screen(box(many) + QStringList{hint}), manyRows},
        {"40 rows", screen(box(many + QStringList{"  row 39"}) + QStringList{hint}), std::nullopt},
        {"no top rule", screen(QStringList{first("x"), rule(), hint}), std::nullopt},
        {"bottom rule on the first line", screen(QStringList{rule(), hint}), std::nullopt},
        {"no rule", screen(QStringList{first("x"), hint}), std::nullopt},
        {"only the nearest rule above counts", screen(QStringList{rule(), first("x"), rule(20), "  text", rule(), hint}), std::nullopt},
        {"first row with an ordinary space", screen(box({chevron + " x"}) + QStringList{hint}), std::nullopt},
        {"first row without its chevron", screen(box({"  x"}) + QStringList{hint}), std::nullopt},
        {"continuation indented by one space", screen(box({first("x"), " y"}) + QStringList{hint}), std::nullopt},
        {"continuation indented by a tab", screen(box({first("x"), "\ty"}) + QStringList{hint}), std::nullopt},
        {"indented prompt right above", screen(QStringList{" " + chevron + " earlier", "output"} + box({first("x")}) + QStringList{hint}), std::nullopt},
        {"indented command right above", screen(QStringList{"  /help"} + box({first("x")}) + QStringList{hint}), std::nullopt},
        {"indented prompt above a blank line", screen(QStringList{" " + chevron + " earlier", ""} + box({first("x")}) + QStringList{hint}), QStringList{"x"}},
        {"unindented prompt right above", screen(QStringList{chevron + " earlier"} + box({first("x")}) + QStringList{hint}), QStringList{"x"}},
        {"empty first row", screen(box({first("")}) + QStringList{hint}), QStringList{""}},
        {"empty screen", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InPlaceReading::prompt(c.screen), c.rows);
    }
}

// Rows are joined by one space after the white space at their ends is dropped, including tabs,
// U+00A0 and U+2003. Blank rows add no second space, so four rows give "a b", while spacing inside
// a row stays. No rows and one empty row both give an empty text.
TEST(PromptBox, TextOfTheRows)
{
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"first  ", "  second"}, "first second"},
        {{"\t a\u00A0", "", "   ", "b\u2003"}, "a b"},
        {{"inner  spacing"}, "inner  spacing"},
        {{""}, ""},
        {{}, ""},
    };
    for (const auto& [rows, text] : cases) {
        SCOPED_TRACE(rows.join('|').toStdString());
        EXPECT_EQ(InPlaceReading::promptText(rows), text);
    }
}

// A slash or an exclamation mark refuses a text only at its start. A bracketed placeholder refuses
// it anywhere, but only if digits stand directly before the closing bracket: "#2]" does, "#2 +14
// lines]" and "#]" do not, and digits outside ASCII count as well. A suggestion must begin with a
// capital "Try" and a quote and end in a quote, and in the shortest one, Try ", a single quote
// serves as both.
TEST(PromptBox, PromptTextTest)
{
    const std::vector<std::pair<QString, bool>> cases = {
        {"fix the tests", true},
        {"", false},
        {"/compact", false},
        {"!ls -la", false},
        {"see [Pasted text #2 +14 lines]", true},
        {"see [Pasted text #2]", false},
        {"[Image #1] and more", false},
        {"[ #1]", false},
        {"[Pasted text] #2", true},
        {"[Pasted text #]", true},
        {"[Pasted text #\u0661\u0662]", false},
        {"Try \"refactor the parser\"", false},
        {"Try \"refactor\" now", true},
        {"try \"refactor\"", true},
        {"Try \"", false},
        {"a /path and !bang inside", true},
    };
    for (const auto& [text, accepted] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(InPlaceReading::acceptsPrompt(text), accepted);
    }
}
