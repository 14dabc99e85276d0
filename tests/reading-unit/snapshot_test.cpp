// The focus query, the snapshot and the range operations against scripted accessibility: the order
// of requests, what an absent or mistyped answer becomes, and the read-back of a selection.

#include "FakePlatform.h"
#include "InPlaceReading.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Attribute = platform::Accessibility::Attribute;
using platform::TextRange;

namespace {

// GoogleTest builds a new fixture for each test, so the call log starts without another test's
// entries. Tests that look at several exchanges clear it in between.
class Reading : public ::testing::Test {
protected:
    FakePlatform platform;
    // Refers into platform, so it has to stay declared after it.
    FakeAccessibility& ax = platform.accessibility;
};

} // namespace

// The front application passed in is 42, but the panel belongs to 77: the owner of the focused
// element wins over the front application.
TEST_F(Reading, FocusComesFromTheSystemWideElementWithItsOwner)
{
    auto panel = ax.make("panel", 77);
    ax.focus(panel);
    const auto answer = InPlaceReading::keyboard(42);
    EXPECT_EQ(answer.pid, 77);
    EXPECT_EQ(answer.element, panel);
    // Comparing the whole log also proves that application 42 was not asked once the system-wide
    // element had answered, and that the timeout was set before the read it bounds.
    EXPECT_EQ(ax.calls, QStringList({"begin", "timeout system 0.3", "read system focused", "pid panel"}));
}

// Uses TEST under a suite name of its own because each case builds its own platform, and
// GoogleTest does not let TEST and TEST_F share a suite.
TEST(Focus, FallsBackToTheFrontApplication)
{
    struct Case {
        const char* name;
        std::function<void(FakeAccessibility&, const FakeElementRef&)> script;
    };
    const Case cases[] = {
        {"system-wide read fails", [](FakeAccessibility& ax, const FakeElementRef&) { ax.system->failing.insert(Attribute::focusedElement); }},
        {"system-wide has no focus", [](FakeAccessibility&, const FakeElementRef&) {}},
        {"system-wide answers another type", [](FakeAccessibility& ax, const FakeElementRef&) { ax.system->set(Attribute::focusedElement, QString("field")); }},
        {"focused element's pid unreadable", [](FakeAccessibility& ax, const FakeElementRef&) {
             // Made without a pid, unlike the other elements. An element whose owner cannot be
             // told is dropped altogether, and the answer is the front application's field
             // instead.
             auto orphan = ax.make("orphan");
             ax.system->set(Attribute::focusedElement, platform::ElementRef(orphan));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fresh;
        auto field = fresh.accessibility.make("field", 42);
        fresh.accessibility.app(42)->set(Attribute::focusedElement, platform::ElementRef(field));
        c.script(fresh.accessibility, field);
        const auto answer = InPlaceReading::keyboard(42);
        EXPECT_EQ(answer.pid, 42);
        EXPECT_EQ(answer.element, field);
        // The system-wide attempt leaves a different number of calls in each case, so only the
        // last two are compared. The assertion keeps mid() from starting at a negative position.
        ASSERT_GE(fresh.accessibility.calls.size(), 2);
        EXPECT_EQ(fresh.accessibility.calls.mid(fresh.accessibility.calls.size() - 2),
                  QStringList({"timeout app42 0.3", "read app42 focused"}));
    }
}

// Nothing is set on the system-wide element and the application's read fails. The caller still
// learns the front pid and can tell this from a found focus by the null element.
TEST_F(Reading, NoFocusAnywhereNamesTheFrontWithoutElement)
{
    ax.app(42)->failing.insert(Attribute::focusedElement);
    const auto answer = InPlaceReading::keyboard(42);
    EXPECT_EQ(answer.pid, 42);
    EXPECT_EQ(answer.element, nullptr);
}

TEST_F(Reading, SnapshotReadsEveryAttributeInOrder)
{
    auto field = ax.make("field", 42);
    field->setText("AXTextArea", "one two", {4, 3});
    // One of the three settable answers differs from the others, so that a flag filled from the
    // wrong query would show.
    field->settableAnswers[Attribute::selectedText] = false;
    const auto seen = InPlaceReading::look(field);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->element, field);
    EXPECT_EQ(seen->role, "AXTextArea");
    EXPECT_EQ(seen->subrole, std::nullopt);
    EXPECT_EQ(seen->selected, "two");
    EXPECT_EQ(seen->range, (TextRange{4, 3}));
    EXPECT_EQ(seen->value, "one two");
    EXPECT_TRUE(seen->canSetValue);
    EXPECT_FALSE(seen->canSetSelected);
    EXPECT_TRUE(seen->canSetRange);
    // The order carries meaning: role comes first because without it there is no snapshot, and
    // subrole second because it decides whether the text may be read at all. The settable queries
    // follow the reads.
    EXPECT_EQ(ax.calls, QStringList({"timeout field 0.3", "read field role", "read field subrole",
                                     "read field selectedText", "read field range", "read field value",
                                     "settable field value", "settable field selectedText",
                                     "settable field range"}));
}

// The field does hold a text and a selection of seven characters, so the absent values show that
// look() stopped after the subrole, not that there was nothing to find.
TEST_F(Reading, PasswordFieldIsNeverAskedForItsText)
{
    auto secret = ax.make("secret", 42);
    secret->setText("AXTextField", "hunter2", {0, 7});
    secret->set(Attribute::subrole, QString("AXSecureTextField"));
    const auto seen = InPlaceReading::look(secret);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->subrole, "AXSecureTextField");
    EXPECT_EQ(seen->selected, std::nullopt);
    EXPECT_EQ(seen->range, std::nullopt);
    EXPECT_EQ(seen->value, std::nullopt);
    EXPECT_FALSE(seen->canSetValue || seen->canSetSelected || seen->canSetRange);
    // The settable queries are missing here as well: the three flags are false because nothing was
    // asked, not because the field refused.
    EXPECT_EQ(ax.calls, QStringList({"timeout secret 0.3", "read secret role", "read secret subrole"}));
}

// The role is required, so a failed read, an empty answer and a wrong type all end the snapshot
// after that one read. The attributes of the next test cost only their own entry.
TEST_F(Reading, NoSnapshotWithoutATextRole)
{
    const std::vector<std::pair<const char*, std::function<void(FakeElement&)>>> cases = {
        {"read fails", [](FakeElement& e) { e.failing.insert(Attribute::role); }},
        {"no value", [](FakeElement& e) { e.values[Attribute::role] = std::nullopt; }},
        {"a range", [](FakeElement& e) { e.set(Attribute::role, TextRange{0, 1}); }},
        {"another type", [](FakeElement& e) { e.set(Attribute::role, platform::Accessibility::Other{}); }},
        {"stopped", [](FakeElement& e) { e.stopped = true; }},
    };
    for (const auto& [name, script] : cases) {
        SCOPED_TRACE(name);
        auto field = ax.make("field", 42);
        field->setText("AXTextField", "text", {0, 0});
        script(*field);
        // The elements of all cases share the name "field" and one log, so the calls of the case
        // before would otherwise count here.
        ax.calls.clear();
        EXPECT_FALSE(InPlaceReading::look(field));
        EXPECT_EQ(ax.calls, QStringList({"timeout field 0.3", "read field role"}));
    }
}

// Each attribute is broken in a different way in one element, while the selection of "abc" at {1,
// 1} must still arrive as "b".
TEST_F(Reading, EachOtherAttributeFailsAlone)
{
    auto field = ax.make("field", 42);
    field->setText("AXTextField", "abc", {1, 1});
    field->set(Attribute::subrole, platform::Accessibility::Other{});
    field->failing.insert(Attribute::value);
    // The string looks like a range but is not parsed. Whether the range can be set is a separate
    // query, which is why canSetRange stays true below.
    field->set(Attribute::selectedTextRange, QString("1,1"));
    field->settableAnswers[Attribute::selectedText] = std::nullopt;
    const auto seen = InPlaceReading::look(field);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->subrole, std::nullopt);
    EXPECT_EQ(seen->selected, "b");
    EXPECT_EQ(seen->range, std::nullopt) << "a range of another type is absent";
    EXPECT_EQ(seen->value, std::nullopt);
    EXPECT_FALSE(seen->canSetValue) << "settable query of a failing attribute";
    EXPECT_FALSE(seen->canSetSelected) << "a failed settable query is not settable";
    EXPECT_TRUE(seen->canSetRange);
}

// A caret at {3, 0} gives look() an empty string, which keeps "nothing selected" apart from "could
// not be read". selection() reports both as nullopt, since its caller gets either selected text or
// nothing.
TEST_F(Reading, EmptySelectionIsPresentInTheSnapshotButNotASelection)
{
    auto field = ax.make("field", 42);
    field->setText("AXTextField", "abc", {3, 0});
    const auto seen = InPlaceReading::look(field);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->selected, QString(""));
    EXPECT_EQ(seen->range, (TextRange{3, 0}));
    EXPECT_EQ(InPlaceReading::selection(field), std::nullopt);

    // Moves the selection directly in the fake, without a select call, so the log below holds only
    // what selection() asks.
    field->accept({0, 2});
    ax.calls.clear();
    EXPECT_EQ(InPlaceReading::selection(field), "ab");
    EXPECT_EQ(ax.calls, QStringList({"timeout field 0.3", "read field selectedText"}));

    field->set(Attribute::selectedText, TextRange{0, 2});
    EXPECT_EQ(InPlaceReading::selection(field), std::nullopt);
}

// The answer to the request itself proves nothing. Both location and length must read back as
// wanted: {2, 5} in "abcdefgh" is "cdefg".
TEST_F(Reading, SelectSucceedsOnlyWhenTheRangeReadsBack)
{
    const TextRange wanted{2, 5};
    // Each reaction replaces what the fake does when asked to select. The shifted range {3, 5}
    // still fits into the eight characters and the clamped one is {2, 4}, so they differ from the
    // wanted range in one number each.
    const std::vector<std::pair<const char*, std::function<void(FakeElement&, TextRange)>>> refusals = {
        {"keeps the old selection", [](FakeElement&, TextRange) {}},
        {"shifts it", [](FakeElement& e, TextRange r) { e.accept({r.location + 1, r.length}); }},
        {"clamps it", [](FakeElement& e, TextRange r) { e.accept({r.location, r.length - 1}); }},
        {"reports another type", [](FakeElement& e, TextRange) { e.set(Attribute::selectedTextRange, QString("2,5")); }},
        {"cannot be read back", [](FakeElement& e, TextRange) { e.failing.insert(Attribute::selectedTextRange); }},
    };
    for (const auto& [name, react] : refusals) {
        SCOPED_TRACE(name);
        auto field = ax.make("field", 42);
        field->setText("AXTextField", "abcdefgh", {0, 0});
        field->onSelect = react;
        ax.calls.clear();
        EXPECT_FALSE(InPlaceReading::select(wanted, field));
        ASSERT_GE(ax.calls.size(), 2);
        // Only the first two calls are fixed, because select() may repeat the read-back before it
        // gives up.
        EXPECT_EQ(ax.calls.mid(0, 2), QStringList({"select field 2+5", "read field range"}));
        // filter() matches parts of a string, so a read of selectedText would be counted too. The
        // read-back is logged as "range" and is not.
        EXPECT_EQ(ax.calls.filter("select").size(), 1) << "the range is asked for once";
    }

    // Without an onSelect reaction the fake takes the range as asked, which gives the one success
    // of this test.
    auto field = ax.make("field", 42);
    field->setText("AXTextField", "abcdefgh", {0, 0});
    EXPECT_TRUE(InPlaceReading::select(wanted, field));
    EXPECT_EQ(InPlaceReading::selection(field), "cdefg");
}

TEST_F(Reading, SameElementThroughDistinctHandles)
{
    auto a = ax.make("a", 42);
    auto b = ax.make("b", 42);
    auto c = ax.make("c", 42);
    // The casts make qMakePair deduce pairs of base pointers. The alias is entered as (a, b) and
    // queried below as (b, a), so the order of the handles must not matter.
    ax.aliases.append(qMakePair(static_cast<const platform::Element*>(a.get()), static_cast<const platform::Element*>(b.get())));
    EXPECT_TRUE(InPlaceReading::same(a, a));
    EXPECT_TRUE(InPlaceReading::same(b, a));
    EXPECT_FALSE(InPlaceReading::same(a, c));
    EXPECT_FALSE(InPlaceReading::same(a, nullptr));
    EXPECT_TRUE(InPlaceReading::same(nullptr, nullptr));
}

// Joins the read to the prompt rules: two rules of equal width, a chevron row and a hint below.
// Only the value is read, with no role or subrole before it.
TEST_F(Reading, InputReadsTheScreenTextOfTheElement)
{
    const QString rule(10, QChar(0x2500));
    const QString screen = rule + "\n\u276F\u00A0fix it\n" + rule + "\n  ? for shortcuts";
    auto terminal = ax.make("terminal", 42);
    terminal->set(Attribute::value, screen);
    EXPECT_EQ(InPlaceReading::input(terminal), QStringList({"fix it"}));
    EXPECT_EQ(ax.calls, QStringList({"timeout terminal 0.3", "read terminal value"}));

    terminal->set(Attribute::value, platform::Accessibility::Other{});
    EXPECT_EQ(InPlaceReading::input(terminal), std::nullopt);
    terminal->failing.insert(Attribute::value);
    EXPECT_EQ(InPlaceReading::input(terminal), std::nullopt);
}

// A browser applies a new selection a moment after it was asked: the read-back waits for it,
// within a short bound.
TEST_F(Reading, SelectWaitsForASelectionTakenLate)
{
    // reads is the number of the range read, counted from the request, at which the field takes
    // the new selection. The 1000 stands for never and relies on select() giving up earlier.
    struct Case {
        const char* name;
        int reads;
        bool taken;
    };
    const Case cases[] = {{"on the second read", 2, true}, {"on the fifth read", 5, true}, {"never", 1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto field = ax.make("field", 42);
        field->setText("AXTextArea", "  first line", {4, 0});
        std::optional<TextRange> pending;
        // Counts only range reads made after the request, because the conditions before the
        // increment fail otherwise. With c.reads at 2 the first read raises it to 1 and changes
        // nothing, and the second accepts the range.
        int reads = 0;
        field->onSelect = [&](FakeElement&, TextRange r) { pending = r; };
        field->onRead = [&](FakeElement& e, Attribute attribute) {
            if (attribute == Attribute::selectedTextRange && pending && ++reads >= c.reads)
                e.accept(*pending);
        };
        // The text has 12 characters, so the range covers all of it and cannot be mistaken for the
        // caret at {4, 0} set before.
        EXPECT_EQ(InPlaceReading::select({0, 12}, field), c.taken);
        EXPECT_EQ(ax.calls.filter("select").size(), 1);
        ax.calls.clear();
    }
}

// A text that holds an object's placeholder (U+FFFC for each paragraph or link that the
// application left to its children) is not the user's text: it reads as absent.
TEST_F(Reading, PlaceholderTextReadsAsAbsent)
{
    // The body consists of placeholders alone, and the selection {1, 1} is the second of them.
    // Both the value and the selection must read as absent.
    const QString placeholder(QChar(0xFFFC));
    auto body = ax.make("body", 42);
    body->setText("AXTextArea", placeholder + placeholder, {1, 1});
    const auto seen = InPlaceReading::look(body);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->selected, std::nullopt);
    EXPECT_EQ(seen->value, std::nullopt);
    EXPECT_EQ(InPlaceReading::selection(body), std::nullopt);

    auto label = ax.make("label", 42);
    // One placeholder among ordinary text is enough: the six selected characters are "see ", the
    // placeholder and a space.
    label->setText("AXStaticText", "see " + placeholder + " here", {0, 6});
    EXPECT_EQ(InPlaceReading::look(label)->selected, std::nullopt);
}
