// The result panel's view over its model: which row shows, which hints stand and which are active,
// and the language list, in the offscreen platform.

#include "World.h"
#include "Settings.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickView>

using namespace corvane;
using namespace corvane::test;
using Kind = Shown::Phase::Kind;

namespace {

class View : public World {
public:
    View()
    {
        // The relay is held up so that each test sets the phase itself.
        relay.answer("/v1/write", streamed({"late"}, std::chrono::milliseconds(60000)));
        shown().show("Hallo", true, 5, [] {}, [](const QString&, Service::Action, bool) {});
    }
    QQuickItem* item(const char* name)
    {
        QQuickItem* root = shown().panel().rootObject();
        return root ? root->findChild<QQuickItem*>(name) : nullptr;
    }
    bool shows(const char* name)
    {
        QQuickItem* i = item(name);
        return i && i->isVisible();
    }
    bool active(const char* hint) { return item(hint) && item(hint)->property("active").toBool(); }
    void set(Kind kind, const QString& answer, const QString& message = {}, std::optional<QString> note = {})
    {
        ShownProbe::setAnswer(shown(), answer);
        ShownProbe::setPhase(shown(), Shown::Phase{kind, message, note});
    }
    qreal height() { return shown().panel().rootObject()->property("implicitHeight").toReal(); }
};

} // namespace

TEST(ResultView, RowsAndHintsFollowThePhase)
{
    View t;
    ASSERT_TRUE(t.shown().panel().rootObject()) << "the view did not load";
    struct Case {
        const char* name;
        Kind kind;
        QString answer;
        const char* row;
        bool replaceShown;
        bool replaceActive;
        bool improveActive;
        bool copyActive;
    };
    const Case cases[] = {
        {"nothing arrived yet", Kind::answering, "", "working", true, false, true, false},
        {"streaming", Kind::answering, "Hel", "answer", true, false, true, false},
        {"done", Kind::done, "Hello", "answer", true, true, true, true},
        {"done, longer than the limit of 5", Kind::done, "Hello!", "answer", false, false, true, true},
        {"failed", Kind::failed, "", "message", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.set(c.kind, c.answer, c.kind == Kind::failed ? "It failed" : "");
        EXPECT_TRUE(t.shows(c.row));
        EXPECT_EQ(t.shows("replaceHint"), c.replaceShown);
        if (c.replaceShown) {
            EXPECT_EQ(t.active("replaceHint"), c.replaceActive);
        }
        EXPECT_TRUE(t.shows("improveHint"));
        EXPECT_EQ(t.active("improveHint"), c.improveActive);
        EXPECT_EQ(t.active("copyHint"), c.copyActive);
        EXPECT_TRUE(t.shows("languageMenu"));
    }
    // A note stands in a second row; none without one.
    EXPECT_FALSE(t.shows("note"));
    t.set(Kind::failed, "", "It failed", QString("Try later"));
    EXPECT_TRUE(t.shows("note"));
}

TEST(ResultView, LongAnswersScrollInsideTheRowsHeight)
{
    View t;
    t.shown().panel().resize(440, 100);
    t.set(Kind::done, "short");
    EXPECT_TRUE(t.shows("answer"));
    EXPECT_FALSE(t.shows("answerScrolled"));
    t.set(Kind::done, QString("line\n").repeated(60).trimmed());
    EXPECT_TRUE(t.shows("answerScrolled"));
    EXPECT_FALSE(t.shows("answer"));
    // 300 for the rows, the rule and the footer (laid out on the next frame).
    EXPECT_TRUE(runUntil([&] { return t.height() > 300; }, 3000)) << t.height();
    EXPECT_LT(t.height(), 360);
}

// A long answer that grows is taken in by what is new; what the row holds stays the answer.
TEST(ResultView, AGrowingLongAnswerStaysExact)
{
    View t;
    const QString long1 = QString("word ").repeated(1000), long2 = QString("other ").repeated(900);
    const struct {
        const char* name;
        QStringList answers;
        QString shown;
    } cases[] = {
        {"grows at its end", {long1, long1 + "x", long1 + "xy\nz"}, long1 + "xy\nz"},
        // The row counts a CR LF as one line break, whether or not it came in one piece.
        {"a CR LF split between two pieces", {long1 + "\r", long1 + "\r\nb"}, long1 + "\nb"},
        {"replaced by another answer", {long1 + "a", long2}, long2},
        {"short in between", {long1, "short", long2}, long2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.set(Kind::answering, "");
        for (const QString& answer : c.answers)
            ShownProbe::setAnswer(t.shown(), answer);
        ASSERT_TRUE(t.shows("answerScrolled"));
        EXPECT_TRUE(t.item("answerScrolled")->property("text").toString() == c.shown);
    }
}

TEST(ResultView, ImproveSwapsTheMenuForItsLabel)
{
    View t;
    t.set(Kind::done, "Hello");
    t.shown().prompt();
    EXPECT_TRUE(t.shown().isPrompt());
    EXPECT_FALSE(t.shows("languageMenu"));
    EXPECT_FALSE(t.shows("improveHint"));
    EXPECT_TRUE(t.shows("working"));
    EXPECT_EQ(t.item("working")->property("text").toString(), "inplace.working.prompt");
}

TEST(ResultView, CopyHintReadsCopiedForAWhile)
{
    View t;
    t.set(Kind::done, "Hello");
    QQuickItem* hint = t.item("copyHint");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->property("label").toString(), "show.copy");
    t.shown().copy();
    EXPECT_EQ(hint->property("label").toString(), "show.copied");
    ASSERT_TRUE(runUntil([&] { return hint->property("label").toString() == "show.copy"; }, 3000));
}

// Assistive technology hears the language menu by its label, with the language in use as its
// value: the name shown inside it, not a description.
TEST(ResultView, LanguageMenuIsLabelledAndCarriesTheLanguage)
{
    View t;
    QQuickItem* menu = t.item("languageMenu");
    ASSERT_TRUE(menu);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(menu);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(a11y->text(QAccessible::Name), "show.language");
    EXPECT_EQ(a11y->text(QAccessible::Description), "");
    const QString language = Languages::name(t.shown().language());
    QStringList inside;
    for (int i = 0; i < a11y->childCount(); ++i)
        inside << a11y->child(i)->text(QAccessible::Name);
    EXPECT_EQ(inside, QStringList{language});
}
