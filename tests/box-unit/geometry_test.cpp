/*
 * Checks the box's arithmetic and small pure rules with tables of input and expected result: where
 * the box opens, how the panel's frame follows its content, which language code is shown, how
 * lines are counted and which colours are used. Most functions are static and need no window. The
 * language test is the one that needs a FakePlatform, because recogniser and stored target come
 * from there. Positions and frames are y-up, so a rectangle's y is its bottom edge.
 */
#include "Box.h"
#include "FakePlatform.h"
#include "Look.h"
#include "Panel.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Screen = platform::Workspace::Screen;

// The expected corner is the middle of the visible area less 280, half the box's width of 560, and
// the visible top less a quarter of the visible height. On the first screen that is 720 - 280 =
// 440 and 875 - 218.75 = 656.25.
TEST(BoxPlacement, CentredAQuarterDownTheVisibleAreaOfThePointersScreen)
{
    // Two screens side by side, y up; each has a bar at the top of its visible area.
    const QList<Screen> screens = {
        {QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)},
        {QRectF(1440, -180, 1920, 1080), QRectF(1440, -180, 1920, 1055)},
    };
    struct Case {
        const char* name;
        QPointF mouse;
        std::optional<QPointF> topLeft;
    };
    // x = 1440 ends the first frame and begins the second, and the second has to win: a left edge
    // belongs to its screen, a right edge does not.
    const Case cases[] = {
        {"first screen", {100, 100}, QPointF(720 - 280, 875 - 0.25 * 875)},
        {"second screen", {2000, 0}, QPointF(1440 + 960 - 280, -180 + 1055 - 0.25 * 1055)},
        // The unflipped test: the bottom edge belongs to the screen, the top edge does not.
        {"top edge of the first", {100, 900}, QPointF(720 - 280, 875 - 0.25 * 875)},
        {"left edge of the second", {1440, 500}, QPointF(1440 + 960 - 280, -180 + 1055 - 0.25 * 1055)},
        {"nowhere: the first screen", {-500, -500}, QPointF(720 - 280, 875 - 0.25 * 875)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Box::placement(screens, c.mouse), c.topLeft) << c.name;
    // Without a screen there is no position at all, rather than one at the origin.
    EXPECT_FALSE(Box::placement({}, {0, 0}));

    // With no screen under the pointer the primary screen wins, wherever it is in the list.
    QList<Screen> second = screens;
    second[1].main = true;
    EXPECT_EQ(Box::placement(second, {-500, -500}), QPointF(1440 + 960 - 280, -180 + 1055 - 0.25 * 1055));
    // The primary screen is only the fallback; a screen under the pointer still goes first.
    EXPECT_EQ(Box::placement(second, {100, 100}), QPointF(720 - 280, 875 - 0.25 * 875));
}

// With a frame 96 high, 96.5 differs by exactly 0.5 and changes nothing, while 96.51 does. Keeping
// the top edge means the new y is 500 + 96 - height, so 200 gives 396 and 50 gives 546; growing up
// leaves y at 500. A new frame also takes the given width, 560 in place of 300.
TEST(PanelFit, HeightFollowsContentBeyondHalfAPoint)
{
    // y-up frames: (x, minimum y, width, height).
    const QRectF frame(100, 500, 300, 96);
    struct Case {
        const char* name;
        qreal height;
        bool growsUp;
        std::optional<QRectF> expected;
    };
    const Case cases[] = {
        {"nothing measured", 0, false, std::nullopt},
        {"negative", -4, false, std::nullopt},
        {"exactly half a point", 96.5, false, std::nullopt},
        {"just over half a point", 96.51, false, QRectF(100, 500 + 96 - 96.51, 560, 96.51)},
        {"taller keeps the top edge", 200, false, QRectF(100, 396, 560, 200)},
        {"shorter keeps the top edge", 50, false, QRectF(100, 546, 560, 50)},
        {"growing up keeps the bottom edge", 200, true, QRectF(100, 500, 560, 200)},
    };
    for (const Case& c : cases) {
        const auto out = Panel::fitted(frame, c.height, c.growsUp, 560);
        // Has to stop the test on a mismatch, since the lines below dereference both optionals.
        ASSERT_EQ(out.has_value(), c.expected.has_value()) << c.name;
        if (!out)
            continue;
        EXPECT_DOUBLE_EQ(out->x(), c.expected->x()) << c.name;
        EXPECT_NEAR(out->y(), c.expected->y(), 1e-9) << c.name;
        EXPECT_DOUBLE_EQ(out->width(), 560) << c.name;
        EXPECT_DOUBLE_EQ(out->height(), c.expected->height()) << c.name;
    }
}

TEST(BoxLanguage, DominantLanguageAtProbabilityPointEightOrMore)
{
    FakePlatform fake;
    using H = platform::LanguageRecognizer::Hypothesis;
    // The fake answers by exact text, and a text without an entry has no hypothesis. The code is
    // cut at its dash, so "zh-Hant" becomes "zh" and "-x" leaves nothing to show, however probable
    // it is.
    fake.languages.answers = {
        {"traditional", H{"zh-Hant", 0.9}},
        {"exactly", H{"de", 0.8}},
        {"below", H{"fr", 0.79}},
        {"nothing before the dash", H{"-x", 0.95}},
    };
    struct Case {
        QString text;
        std::optional<QString> code;
    };
    const Case cases[] = {
        {"traditional", "zh"}, {"exactly", "de"}, {"below", std::nullopt},
        {"nothing before the dash", std::nullopt}, {"", std::nullopt}, {"unknown", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Box::language(c.text), c.code) << c.text.toStdString();

    // The header drops an unrecognised source and shows "en" for an unset target.
    Service service;
    Box box(service);
    EXPECT_EQ(box.pair("exactly"), "de → en");
    EXPECT_EQ(box.pair(""), "→ en");
    // Stored after the box was made: pair() reads the target when it is called.
    fake.defaults.set("target", "ja");
    EXPECT_EQ(box.pair("below"), "→ ja");
}

TEST(BoxView, HunkLineCountsLines)
{
    struct Case {
        QString text;
        int lines;
    };
    // The count is the number of breaks plus one, so an empty text is one line and a final break
    // opens another. CR LF is one break, while two CRs are two. The long row has six different
    // breaks and thus seven lines; its literal is split because "\x0bf" would be read as a single
    // hex escape.
    const Case cases[] = {
        {"", 1}, {"one line", 1}, {"a\n\nc", 3}, {"\r\n", 2}, {"\n", 2}, {"ends\n", 2},
        {"a\rb\u2028c\u2029d\u0085e\x0b" "f\x0cg", 7}, {"cr\r\rlf", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Box::lines(c.text), c.lines) << c.text.toStdString();
}

TEST(LookColours, LightAndDarkValues)
{
    // The pair holds the light value first and the dark one second; false picks the light one,
    // 0xFDFDFC, which is 253, 253, 252.
    const QColor surface = Look::resolve({0xFDFDFC, 0x16191E}, false);
    // QColor's equality also compares the colour model, so the comparisons below need plain RGB
    // colours.
    EXPECT_EQ(surface.spec(), QColor::Rgb);
    EXPECT_EQ(surface.red(), 253);
    EXPECT_EQ(surface.green(), 253);
    EXPECT_EQ(surface.blue(), 252);
    EXPECT_EQ(surface.alpha(), 255);

    // Look is shared by the whole process. The test goes to dark and back, which shows that the
    // tones follow the switch both ways, and ends in light.
    Look& look = Look::shared();
    look.setDark(true);
    EXPECT_EQ(look.plain(), (Tone{QColor(0x16191E), QColor(0x16191E), QColor(0x8B949E)}));
    EXPECT_EQ(look.hunk().mark, QColor(0x8CC4FF));
    look.setDark(false);
    EXPECT_EQ(look.plain(), (Tone{QColor(0xFDFDFC), QColor(0xFDFDFC), QColor(0x5F6980)}));
    EXPECT_EQ(look.removed(), (Tone{QColor(0xFFE7E4), QColor(0xFFCDC8), QColor(0xB3261E)}));
}
