// The in-place write-back on the fake platform: where the answer goes for each place, the checks
// that stop it, the undo step, the prompt box's emptying, and the terminal draft's reply.

#include "../inplace-unit/World.h"

#include "Paste.h"

#include <QTimer>

#include <thread>

#include <sys/socket.h>

using namespace corvane;
using namespace corvane::test;
using platform::TextRange;
using Place = InPlace::Place;
using Chord = FakeKeyboard::Chord;
using Action = Service::Action;

namespace {

const Paste::Item userItem = {{"text/plain", "the user's own"}, {"image/png", QByteArray("\x89PNG\0\1", 6)}};

class WriteBack : public ::testing::Test, public World {
public:
    WriteBack() { fake.pasteboard.contents = {userItem}; }

    void replace(const QString& text, const Place& place, bool released = true, Action action = Action::translate,
        qint64 keyboard = frontPid)
    {
        inPlace.replace(text, action, place, frontPid, keyboard, released);
    }
    void finish() { ASSERT_TRUE(runUntil([&] { return !inPlace.busy(); }, 8000)); }
    std::optional<QString> board() { return fake.pasteboard.string(); }
    bool pasted() const { return fake.keyboard.chords.contains(Chord{55, U'v', Qt::ControlModifier}); }
    bool restored() { return runUntil([&] { return fake.pasteboard.contents == QList<Paste::Item>{userItem}; }, 3000); }
    QStringList selects() const { return fake.accessibility.calls.filter(QStringLiteral("select ")); }

    // A text field whose whole value is the place, the caret at `range`.
    FakeElementRef field(const QString& value, std::optional<TextRange> range = TextRange{0, 0})
    {
        FakeElementRef element = focused();
        element->setText("AXTextField", value, range.value_or(TextRange{}));
        return element;
    }
};

// The element takes each new selection only `delay` after it was asked, as a busy application does.
void takesSelectionsAfter(FakeElement& element, std::chrono::milliseconds delay)
{
    using Clock = std::chrono::steady_clock;
    auto pending = std::make_shared<std::optional<std::pair<TextRange, Clock::time_point>>>();
    element.onSelect = [pending](FakeElement&, TextRange range) { *pending = std::pair(range, Clock::now()); };
    element.onRead = [pending, delay](FakeElement& self, Attribute attribute) {
        if (attribute == Attribute::selectedTextRange && *pending && Clock::now() - (*pending)->second >= delay) {
            self.accept((*pending)->first);
            pending->reset();
        }
    };
}

} // namespace

// Keys still down after Return: the answer with its white space goes on the pasteboard, the notice
// says so (in the improve wording after an improve), and nothing is typed.
TEST_F(WriteBack, KeysNotReleased)
{
    for (const Action action : {Action::translate, Action::improve}) {
        const FakeElementRef element = field("hello");
        replace("  Hallo\n", Place{Place::Field{element, "hello", TextRange{5, 0}}}, false, action);
        EXPECT_FALSE(inPlace.busy());
        EXPECT_EQ(board(), "  Hallo\n");
        EXPECT_EQ(box.lastAnswer(), "  Hallo\n");
        EXPECT_EQ(said(), action == Action::improve ? "inplace.copied.prompt" : "inplace.copied");
        EXPECT_TRUE(fake.keyboard.chords.isEmpty());
        EXPECT_TRUE(selects().isEmpty());
    }
}

// The whole value is selected in UTF-16 units and pasted over; the user's pasteboard comes back
// byte for byte.
TEST_F(WriteBack, WholeFieldReplaced)
{
    const QString value = QStringLiteral("caf\u00e9 \U0001F600 ok");
    const FakeElementRef element = field(value, TextRange{3, 0});
    QString atPaste;
    fake.keyboard.onChord = [&](const Chord&) { atPaste = board().value_or(QString()); };
    replace("Kaffee \U0001F600 gut", Place{Place::Field{element, value, TextRange{3, 0}}});
    finish();
    // Nine scalars, ten UTF-16 units.
    EXPECT_EQ(selects(), QStringList{"select field 0+10"});
    EXPECT_EQ(atPaste, QStringLiteral("Kaffee \U0001F600 gut"));
    EXPECT_TRUE(pasted());
    EXPECT_TRUE(restored());
    EXPECT_EQ(said(), "");
    EXPECT_EQ(box.lastAnswer(), QStringLiteral("Kaffee \U0001F600 gut"));
}

// Each way the target can have moved: nothing pasted, "inplace.moved", the answer left on the
// pasteboard, and the selection from read time put back where the whole value had been selected.
TEST_F(WriteBack, FieldThatMoved)
{
    struct Case {
        const char* name;
        std::function<void(WriteBack&, FakeElementRef)> move;
        std::optional<TextRange> range;
        QStringList selects;
    };
    const std::vector<Case> cases = {
        {"edited", [](WriteBack&, FakeElementRef e) { e->set(Attribute::value, QString("hello!")); }, TextRange{2, 0}, {}},
        {"another element", [](WriteBack& t, FakeElementRef) { t.focused("other"); }, TextRange{2, 0}, {}},
        {"value unreadable", [](WriteBack&, FakeElementRef e) { e->failing.insert(Attribute::value); }, TextRange{2, 0}, {}},
        {"selection refused", [](WriteBack&, FakeElementRef e) { e->onSelect = [](FakeElement&, TextRange) {}; },
         TextRange{2, 0}, {"select field 0+5"}},
        // Selected, then the application loses the front before the paste: the old caret returns.
        {"front lost after the selection",
         [](WriteBack& t, FakeElementRef e) {
             e->onSelect = [&t](FakeElement& self, TextRange range) {
                 self.accept(range);
                 t.fake.workspace.frontApp->pid = 77;
             };
         },
         TextRange{2, 0}, {"select field 0+5", "select field 2+0"}},
        {"front lost, no range at read time",
         [](WriteBack& t, FakeElementRef e) {
             e->onSelect = [&t](FakeElement& self, TextRange range) {
                 self.accept(range);
                 t.fake.workspace.frontApp->pid = 77;
             };
         },
         std::nullopt, {"select field 0+5"}},
        {"focus process changed", [](WriteBack& t, FakeElementRef e) { e->owner = 43; t.fake.accessibility.focus(e); },
         TextRange{2, 0}, {"select field 0+5", "select field 2+0"}},
        // A slow application takes the whole-value selection after the read-back gave up on it:
        // the user's caret still comes back, not a field left selected whole.
        {"selection taken after the read-back gave up",
         [](WriteBack&, FakeElementRef e) { takesSelectionsAfter(*e, std::chrono::milliseconds(300)); }, TextRange{2, 0},
         {"select field 0+5", "select field 2+0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inPlace.indicator().hide();
        fake.workspace.frontApp->pid = frontPid;
        fake.accessibility.calls.clear();
        fake.keyboard.chords.clear();
        const FakeElementRef element = field("hello", TextRange{2, 0});
        c.move(*this, element);
        replace("Hallo", Place{Place::Field{element, "hello", c.range}});
        finish();
        EXPECT_FALSE(pasted());
        EXPECT_EQ(said(), "inplace.moved");
        EXPECT_EQ(board(), "Hallo");
        EXPECT_EQ(selects(), c.selects);
        // Once any late selection has arrived, the field holds the selection from read time.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(InPlaceReading::range(element), c.range.value_or(TextRange{0, 5}));
    }
}

// The window manager gives the keyboard back to the application after the settle pause, as a
// loaded desktop does: the paste still goes in. One that never comes back is a moved target.
TEST_F(WriteBack, FrontReturnsLate)
{
    for (const bool returns : {true, false}) {
        SCOPED_TRACE(returns ? "returns after 300 ms" : "never returns");
        inPlace.indicator().hide();
        fake.keyboard.chords.clear();
        const FakeElementRef element = field("hello", TextRange{2, 0});
        fake.workspace.frontApp->pid = 77;
        if (returns)
            QTimer::singleShot(300, [this] { fake.workspace.frontApp->pid = frontPid; });
        replace("Hallo", Place{Place::Field{element, "hello", TextRange{2, 0}}});
        finish();
        EXPECT_EQ(pasted(), returns);
        EXPECT_EQ(said(), returns ? "" : "inplace.moved");
        fake.workspace.frontApp->pid = frontPid;
    }
}

// A selection is checked for its element and its text; a Command-C target only for the front
// application and the focus process.
TEST_F(WriteBack, SelectionAndCopyTargets)
{
    struct Case {
        const char* name;
        std::function<Place(WriteBack&)> place;
        bool pastes;
    };
    const std::vector<Case> cases = {
        {"selection unchanged",
         [](WriteBack& t) {
             auto e = t.field("one two", TextRange{4, 3});
             return Place{Place::Selection{e, "two"}};
         },
         true},
        {"selection changed",
         [](WriteBack& t) {
             auto e = t.field("one two", TextRange{0, 3});
             return Place{Place::Selection{e, "two"}};
         },
         false},
        {"selection in another element",
         [](WriteBack& t) {
             auto e = t.field("one two", TextRange{4, 3});
             t.focused("elsewhere")->setText("AXTextField", "one two", TextRange{4, 3});
             return Place{Place::Selection{e, "two"}};
         },
         false},
        {"copy target, focus on any element of the application",
         [](WriteBack& t) {
             t.focused("elsewhere");
             return Place{Place::Copy{}};
         },
         true},
        {"copy target, focus in another process",
         [](WriteBack& t) {
             t.focused("elsewhere", 43);
             return Place{Place::Copy{}};
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.keyboard.chords.clear();
        fake.pasteboard.contents = {userItem};
        inPlace.indicator().hide();
        replace("2", c.place(*this));
        finish();
        EXPECT_EQ(pasted(), c.pastes);
        EXPECT_EQ(said(), c.pastes ? "" : "inplace.moved");
        if (c.pastes) {
            EXPECT_TRUE(restored());
        } else {
            EXPECT_EQ(board(), "2");
        }
        EXPECT_TRUE(selects().isEmpty());
    }
}

// A second replace while a write-back runs is dropped without a trace.
TEST_F(WriteBack, SecondRequestWhileWritingIsDropped)
{
    const FakeElementRef element = field("hello");
    replace("Hallo", Place{Place::Field{element, "hello", TextRange{0, 0}}});
    ASSERT_TRUE(inPlace.busy());
    const int writes = fake.pasteboard.writes;
    replace("other", Place{Place::Copy{}}, false, Action::improve);
    EXPECT_EQ(fake.pasteboard.writes, writes);
    EXPECT_EQ(said(), "");
    EXPECT_EQ(inPlace.action(), Action::translate);
    finish();
    EXPECT_EQ(box.lastAnswer(), "Hallo");
}

namespace {

// A terminal screen whose bottom holds the assistant's prompt box with `rows`.
QString screen(const QStringList& rows)
{
    const QString rule(30, QChar(0x2500));
    QStringList lines = {"earlier output", "", rule};
    for (qsizetype i = 0; i < rows.size(); ++i)
        lines << (i == 0 ? QStringLiteral("\u276F\u00A0") : QStringLiteral("  ")) + rows[i];
    lines << rule << "  ? for shortcuts";
    return lines.join(u'\n');
}

} // namespace

class PromptBox : public WriteBack {
public:
    PromptBox()
    {
        fake.workspace.frontApp->identifier = "com.mitchellh.ghostty";
        terminal = focused("terminal");
        terminal->set(Attribute::role, QString("AXTextArea"));
        terminal->set(Attribute::value, screen(rows));
        // The terminal empties its box at the last Control-U and then shows `after`.
        fake.keyboard.onChord = [this](const Chord& chord) {
            if (chord.letter == U'u' && ++emptied == 2 * rows.size() + 1 && after)
                terminal->set(Attribute::value, *after);
            if (chord.letter == U'v')
                atPaste << board().value_or(QString());
        };
    }
    int pairs() const
    {
        int n = 0;
        for (qsizetype i = 0; i + 1 < fake.keyboard.chords.size(); ++i) {
            n += fake.keyboard.chords[i] == Chord{26, U'e', Qt::MetaModifier} &&
                fake.keyboard.chords[i + 1] == Chord{30, U'u', Qt::MetaModifier};
        }
        return n;
    }
    void write(const QString& answer, Action action = Action::translate)
    {
        replace(answer, Place{Place::Row{terminal, rows}}, true, action);
        finish();
    }

    QStringList rows = {"first line of", "  the prompt", ""};
    FakeElementRef terminal;
    std::optional<QString> after = screen({""});
    int emptied = 0;
    QStringList atPaste;
};

// Three rows take seven Control-E, Control-U pairs; the answer goes in with line feeds only and
// the user's pasteboard comes back.
TEST_F(PromptBox, EmptiedAndPasted)
{
    write("\r\n  Erste Zeile\r\nzweite Zeile \r\n");
    EXPECT_EQ(pairs(), 7);
    EXPECT_EQ(fake.keyboard.chords.size(), 15);
    EXPECT_EQ(atPaste, QStringList{"Erste Zeile\nzweite Zeile"});
    EXPECT_EQ(box.lastAnswer(), "Erste Zeile\nzweite Zeile");
    EXPECT_TRUE(restored());
    EXPECT_EQ(said(), "");
}

// Someone copies while the box is being emptied: the paste key still pastes the answer, never
// their copy, and their copy is what the pasteboard holds afterwards.
TEST_F(PromptBox, ACopyWhileEmptyingIsNeverPasted)
{
    const Paste::Item copied = {{"text/plain", "copied meanwhile"}};
    const auto emptying = fake.keyboard.onChord;
    fake.keyboard.onChord = [&, emptying](const Chord& chord) {
        if (chord.letter == U'e' && emptied == 0)
            fake.pasteboard.foreignWrite({copied});
        emptying(chord);
    };
    write("Antwort");
    EXPECT_EQ(atPaste, QStringList{"Antwort"});
    EXPECT_TRUE(runUntil([&] { return fake.pasteboard.contents == QList<Paste::Item>{copied}; }, 3000));
    EXPECT_EQ(said(), "");
}

// The box's placeholder after emptying counts as empty.
TEST_F(PromptBox, PlaceholderCountsAsEmpty)
{
    after = screen({"Try \"write a test for this\""});
    write("Antwort");
    EXPECT_EQ(atPaste, QStringList{"Antwort"});
    EXPECT_EQ(said(), "");
}

// Answers the box refuses: nothing is typed, the answer stays on the pasteboard.
TEST_F(PromptBox, RefusedAnswers)
{
    const QString longest(800, u'a');
    struct Case {
        QString answer;
        bool refused;
    };
    const std::vector<Case> cases = {
        {longest, false},
        {"  " + longest + "a\n", true},
        {QString(799, u'a') + QStringLiteral("e\u0301"), false}, // 800 characters, 801 units
        {"/clear", true},
        {" !rm", true},
        {"tab\there", true},
        {"lone\rreturn", true},
        {"two\nlines", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.left(20).toStdString());
        fake.keyboard.chords.clear();
        atPaste.clear();
        emptied = 0;
        terminal->set(Attribute::value, screen(rows));
        inPlace.indicator().hide();
        write(c.answer, Action::improve);
        EXPECT_EQ(fake.keyboard.chords.isEmpty(), c.refused);
        EXPECT_EQ(said(), c.refused ? "inplace.copied.prompt" : "");
        if (c.refused) {
            EXPECT_EQ(board(), c.answer.trimmed());
        }
    }
}

// The box changed between the read and the write, or the modifiers stay down: nothing is typed.
TEST_F(PromptBox, ChangedBoxOrHeldKeys)
{
    terminal->set(Attribute::value, screen({"first line of", "  the prompt", "and more"}));
    write("Antwort");
    EXPECT_TRUE(fake.keyboard.chords.isEmpty());
    EXPECT_EQ(said(), "inplace.moved.text");
    EXPECT_EQ(board(), "Antwort");

    terminal->set(Attribute::value, screen(rows));
    fake.keyboard.modifiers = Qt::ShiftModifier;
    write("Antwort");
    EXPECT_TRUE(fake.keyboard.chords.isEmpty());
    EXPECT_EQ(said(), "inplace.copied");
}

// A box that still holds text after emptying gets the user's prompt back in one line, and the
// answer stays on the pasteboard.
TEST_F(PromptBox, NotEmptiedGivesThePromptBack)
{
    after = screen({"the prompt"});
    write("Antwort");
    EXPECT_EQ(pairs(), 7);
    EXPECT_EQ(atPaste, QStringList{"first line of the prompt"});
    EXPECT_EQ(said(), "inplace.copied");
    ASSERT_TRUE(runUntil([&] { return board() == "Antwort"; }, 3000));

    // No box at all any more: nothing is pasted.
    fake.keyboard.chords.clear();
    atPaste.clear();
    emptied = 0;
    terminal->set(Attribute::value, screen(rows));
    after = QStringLiteral("plain shell output");
    write("Antwort");
    EXPECT_TRUE(atPaste.isEmpty());
    EXPECT_EQ(said(), "inplace.copied");
}

namespace {

// The helper's end of a draft's connection: answers "replace" with `answer` and records replies.
class HelperEnd {
public:
    explicit HelperEnd(std::optional<std::string> answer)
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        mine = std::make_shared<TerminalWire::Connection>(pair[0]);
        theirs = std::make_shared<TerminalWire::Connection>(pair[1]);
        thread = std::thread([this, answer] {
            try {
                mine->timeout(10);
                for (;;) {
                    auto reply = mine->receive<TerminalWire::Reply>();
                    replies.push_back(reply.status + (reply.text ? ":" + *reply.text : ""));
                    if (reply.status == "replace" && answer)
                        mine->send(TerminalWire::Reply(*answer));
                }
            } catch (...) {
            }
            done = true;
        });
    }
    ~HelperEnd() { thread.join(); }

    std::shared_ptr<TerminalWire::Connection> mine, theirs;
    std::thread thread;
    std::vector<std::string> replies;
    std::atomic<bool> done = false;
};

} // namespace

// A terminal draft: replaced when the helper confirms; otherwise cancelled once, the answer on the
// pasteboard and "inplace.copied".
TEST_F(WriteBack, TerminalDraft)
{
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        bool released;
        std::vector<std::string> replies;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"applied", "applied", true, {"replace: ls -la\n"}, ""},
        {"helper says cancel", "cancel", true, {"replace: ls -la\n"}, "inplace.copied"},
        {"keys held", "applied", false, {"cancel"}, "inplace.copied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inPlace.indicator().hide();
        fake.pasteboard.contents = {userItem};
        HelperEnd helper(c.answer);
        auto draft = std::make_shared<TerminalBridge::Draft>(" ls\n", helper.theirs);
        helper.theirs.reset();
        replace(" ls -la\n", Place{Place::Terminal{draft}}, c.released);
        finish();
        // The panel's cancel callback after the write-back sends nothing more.
        draft->cancel();
        draft.reset();
        ASSERT_TRUE(runUntil([&] { return helper.done.load(); }));
        EXPECT_EQ(helper.replies, c.replies);
        EXPECT_EQ(said(), c.said);
        EXPECT_EQ(box.lastAnswer(), " ls -la\n");
        if (*c.said) {
            EXPECT_EQ(board(), " ls -la\n");
        } else {
            EXPECT_EQ(fake.pasteboard.contents, QList<Paste::Item>{userItem});
        }
    }
}
