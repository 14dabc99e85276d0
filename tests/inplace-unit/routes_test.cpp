// The in-place controller on the fake platform: the route table, each route's reading, every
// refusal, the split around the text, and how hot-key presses meet a read or an open panel.

#include "IntegratedShell.h"
#include "World.h"

#include "Platform/Keyboard.h"

#include <QElapsedTimer>

using namespace corvane;
using namespace corvane::test;
using platform::TextRange;
using Seen = InPlace::Seen;

namespace {

struct SeenCase {
    const char* name;
    std::optional<QString> bundle;
    std::optional<Seen> seen;
    int route;
};

Seen text(const QString& role, std::optional<QString> value, std::optional<QString> selected,
    std::optional<TextRange> range, bool value_ = true, bool selected_ = true, bool range_ = true)
{
    Seen s;
    s.role = role;
    s.value = std::move(value);
    s.selected = std::move(selected);
    s.range = range;
    s.canSetValue = value_;
    s.canSetSelected = selected_;
    s.canSetRange = range_;
    return s;
}

} // namespace

TEST(RouteTable, FirstMatchingRowGivesTheRoute)
{
    const TextRange caret{3, 0};
    Seen password;
    password.role = "AXTextField";
    password.subrole = "AXSecureTextField";
    Seen passwordWithSelection = password;
    passwordWithSelection.selected = "secret";
    passwordWithSelection.canSetValue = true;
    const SeenCase cases[] = {
        {"terminal identifier, even with a field snapshot", QString("com.apple.Terminal"), text("AXTextArea", "x", "", caret), 3},
        {"terminal identifier without a snapshot", QString("xterm"), std::nullopt, 3},
        {"not a terminal, no snapshot", QString("org.example.Editor"), std::nullopt, 9},
        {"no identifier, no snapshot", std::nullopt, std::nullopt, 9},
        {"password field", std::nullopt, password, 4},
        {"password field wins over a selection", std::nullopt, passwordWithSelection, 4},
        {"selection, value settable", std::nullopt, text("AXTextField", "abc", "b", TextRange{1, 1}, true, false, false), 5},
        {"selection, selected text settable", std::nullopt, text("AXStaticText", std::nullopt, "b", std::nullopt, false, true, false), 5},
        {"selection, nothing settable", std::nullopt, text("AXTextArea", "abc", "b", TextRange{1, 1}, false, false, true), 6},
        {"caret in a text field", std::nullopt, text("AXTextField", "abc", "", caret), 7},
        {"caret in a text area", std::nullopt, text("AXTextArea", "abc", "", caret, false, true, true), 7},
        {"caret in a combo box", std::nullopt, text("AXComboBox", "abc", std::nullopt, caret, true, false, true), 7},
        {"range not settable", std::nullopt, text("AXTextField", "abc", "", caret, true, true, false), 9},
        {"no range", std::nullopt, text("AXTextField", "abc", "", std::nullopt), 9},
        {"range with a length but an empty selected text", std::nullopt, text("AXTextField", "abc", "", TextRange{0, 2}), 9},
        {"no value", std::nullopt, text("AXTextField", std::nullopt, "", caret), 9},
        {"not a field role", std::nullopt, text("AXStaticText", "abc", "", caret), 9},
        {"read-only field with a value", std::nullopt, text("AXTextArea", "abc", "", caret, false, false, false), 8},
        {"read-only field, range settable", std::nullopt, text("AXTextField", "abc", std::nullopt, std::nullopt, false, false, true), 8},
        {"read-only static text", std::nullopt, text("AXStaticText", "abc", "", caret, false, false, false), 9},
        {"element with only a role", std::nullopt, Seen{.role = QString("AXGroup")}, 9},
        {"a terminal inside another program", QString("org.example.Ide"), Seen{.role = QString("AXTerminal")}, 3},
    };
    for (const SeenCase& c : cases)
        EXPECT_EQ(InPlace::step(c.bundle, c.seen), c.route) << c.name;
}

TEST(Split, WhitespaceGoesAsideByWholeCharacters)
{
    struct Case {
        QString text;
        QString lead;
        QString core;
        QString trail;
    };
    const Case cases[] = {
        {"  Hello\n", "  ", "Hello", "\n"},
        {"Hello", "", "Hello", ""},
        {"", "", "", ""},
        {" \t\r\n ", " \t\r\n ", "", ""},
        // Windows line ends are one character.
        {"\r\nLine one\r\nLine two\r\n", "\r\n", "Line one\r\nLine two", "\r\n"},
        // A combining mark stays with the letter it follows...
        {"cafe\u0301 ", "", "cafe\u0301", " "},
        // ...and a space that carries one counts as a space.
        {" \u0301x", " \u0301", "x", ""},
        {"\u00A0x\u3000\u2028", "\u00A0", "x", "\u3000\u2028"},
        // A zero-width space is not whitespace.
        {"\u200Bx", "", "\u200Bx", ""},
        {" \U0001F1E9\U0001F1EA ", " ", "\U0001F1E9\U0001F1EA", " "},
    };
    for (const Case& c : cases) {
        const auto parts = InPlace::split(c.text);
        EXPECT_EQ(parts.lead, c.lead) << c.text.toStdString();
        EXPECT_EQ(parts.core, c.core) << c.text.toStdString();
        EXPECT_EQ(parts.trail, c.trail) << c.text.toStdString();
        EXPECT_EQ(parts.lead + parts.core + parts.trail, c.text);
    }
}

namespace {

class Routes : public World {
public:
    // The front application answers Ctrl+C by putting `text` on the pasteboard.
    void copies(const QString& text)
    {
        fake.keyboard.onChord = [this, text](const FakeKeyboard::Chord& chord) {
            if (chord.letter == U'c' && chord.modifier == Qt::ControlModifier)
                fake.pasteboard.foreignWrite({{{"text/plain", text.toUtf8()}}});
        };
    }
    int copyChords() const
    {
        int n = 0;
        for (const auto& chord : fake.keyboard.chords)
            n += chord.letter == U'c';
        return n;
    }
    bool readValue(const QString& element) const
    {
        return fake.accessibility.calls.contains("read " + element + " value");
    }
    // The front window's process drives a terminal; `job` runs in its foreground unless 0.
    void drivesTerminal(qint64 job)
    {
        constexpr quint64 terminal = 0x8801;
        fake.processes.held[frontPid] = {terminal};
        if (job != 0)
            fake.processes.infos[job] = {.pid = job, .parent = frontPid, .group = job, .terminal = terminal,
                .foreground = job, .readsTerminal = true};
    }
};

} // namespace

TEST(Routes, EachRouteHandsItsTextToThePanel)
{
    struct Case {
        const char* name;
        std::function<void(Routes&)> script;
        QString text;
        bool own;
        bool hasPlace;
        qint64 most;
    };
    const Case cases[] = {
        {"a selection in a text field (route 5)",
            [](Routes& t) { t.focused()->setText("AXTextField", "say Hallo Welt now", TextRange{4, 10}); },
            "Hallo Welt", false, true, InPlace::noLimit},
        {"a selection that cannot be replaced (route 6)",
            [](Routes& t) {
                auto e = t.focused();
                e->setText("AXTextArea", "Guten Tag", TextRange{0, 5});
                e->settableAnswers.clear();
            },
            "Guten", false, false, InPlace::noLimit},
        {"a whole field around a caret (route 7)",
            [](Routes& t) { t.focused()->setText("AXTextField", "  Hallo Welt\n", TextRange{4, 0}); },
            "Hallo Welt", true, true, InPlace::noLimit},
        {"a field of exactly 4000 scalars, one outside the basic plane",
            [](Routes& t) { t.focused()->setText("AXTextArea", QString(3999, u'a') + QString::fromUcs4(U"\U0001F600", 1), TextRange{0, 0}); },
            QString(3999, u'a') + QString::fromUcs4(U"\U0001F600", 1), true, true, InPlace::noLimit},
        {"text fetched with Ctrl+C (route 9: no role)",
            [](Routes& t) {
                t.focused()->set(Attribute::value, QString("ignored"));
                t.copies("Copied words");
            },
            "Copied words", false, true, InPlace::noLimit},
        {"a selection read only as object placeholders: Ctrl+C instead",
            [](Routes& t) {
                const QString placeholders(2, QChar(0xFFFC));
                t.focused()->setText("AXTextArea", placeholders, TextRange{1, 1});
                t.copies("the word");
            },
            "the word", false, true, InPlace::noLimit},
        {"focus in another process: Ctrl+C, no snapshot",
            [](Routes& t) {
                t.focused("floating", 77)->setText("AXTextField", "not read", TextRange{0, 0});
                t.copies("From the panel");
            },
            "From the panel", false, true, InPlace::noLimit},
        {"a window driving a terminal with nothing in its foreground: Ctrl+C",
            [](Routes& t) {
                t.drivesTerminal(0);
                t.copies("Nothing to interrupt");
            },
            "Nothing to interrupt", false, true, InPlace::noLimit},
        {"a terminal in another process is no terminal",
            [](Routes& t) {
                t.fake.workspace.frontApp->identifier = "xterm";
                t.focused("floating", 77);
                t.copies("Beside the terminal");
            },
            "Beside the terminal", false, true, InPlace::noLimit},
        {"a selection in a terminal is shown only",
            [](Routes& t) {
                t.fake.workspace.frontApp->identifier = "sakura";
                auto e = t.focused("screen");
                e->set(Attribute::role, QString("AXTerminal"));
                e->set(Attribute::selectedText, QString("ls -la"));
            },
            "ls -la", false, false, InPlace::noLimit},
        {"the prompt box of a readable terminal",
            [](Routes& t) {
                t.fake.workspace.frontApp->identifier = "com.mitchellh.ghostty";
                auto e = t.focused("screen");
                e->set(Attribute::value, QString("output\n"
                                                 "\u2500\u2500\u2500\u2500\n"
                                                 "\u276F\u00A0Bitte  \n"
                                                 "  hilf mir\n"
                                                 "\u2500\u2500\u2500\u2500\n"
                                                 "  ? for shortcuts\n"));
            },
            "Bitte hilf mir", true, true, InPlace::promptLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Routes t;
        c.script(t);
        t.press();
        ASSERT_TRUE(t.shown().isOpen()) << t.said().toStdString();
        EXPECT_EQ(ShownProbe::text(t.shown()), c.text);
        EXPECT_EQ(ShownProbe::own(t.shown()), c.own);
        EXPECT_EQ(t.shown().hasPlace(), c.hasPlace);
        EXPECT_EQ(t.shown().most(), c.most);
        EXPECT_EQ(t.said(), "");
        ASSERT_TRUE(runUntil([&] { return t.shown().phase().kind == Shown::Phase::done; }, 10000));
        ASSERT_EQ(t.writes().size(), 1u);
        EXPECT_NE(t.writes()[0].body.find(c.text.toStdString()), std::string::npos) << t.writes()[0].body;
    }
}

TEST(Routes, RefusalsSayWhyAndReadNothingFurther)
{
    struct Case {
        const char* name;
        std::function<void(Routes&)> script;
        QString message;
        std::function<void(Routes&)> check = [](Routes&) {};
    };
    const Case cases[] = {
        {"no front application", [](Routes& t) { t.fake.workspace.frontApp.reset(); }, "inplace.select"},
        {"this application in front", [](Routes& t) { t.fake.workspace.frontApp->pid = t.fake.processes.self; }, "show.own"},
        {"keyboard focus in this process",
            [](Routes& t) { t.focused("ours", t.fake.processes.self)->setText("AXTextField", "x", TextRange{0, 0}); },
            "show.own"},
        {"a password field",
            [](Routes& t) {
                auto e = t.focused();
                e->set(Attribute::role, QString("AXTextField"));
                e->set(Attribute::subrole, QString("AXSecureTextField"));
                e->set(Attribute::value, QString("hunter2"));
            },
            "show.password", [](Routes& t) { EXPECT_FALSE(t.readValue("field")); }},
        {"a read-only text area with a value (route 8)",
            [](Routes& t) {
                auto e = t.focused();
                e->setText("AXTextArea", "Read only", TextRange{0, 0});
                e->settableAnswers.clear();
            },
            "inplace.select", [](Routes& t) { EXPECT_EQ(t.copyChords(), 0); }},
        {"a field of 4001 scalars",
            [](Routes& t) { t.focused()->setText("AXTextArea", QString(4001, u'a'), TextRange{0, 0}); }, "inplace.select"},
        {"a field of whitespace only",
            [](Routes& t) { t.focused()->setText("AXTextField", " \t\n \u00A0", TextRange{1, 0}); }, "inplace.select"},
        {"an empty field", [](Routes& t) { t.focused()->setText("AXTextField", "", TextRange{0, 0}); }, "inplace.select"},
        {"a selection of spaces only",
            [](Routes& t) { t.focused()->setText("AXTextField", "a    b", TextRange{1, 4}); }, "inplace.select"},
        {"Ctrl+C leaves the pasteboard unchanged",
            [](Routes& t) { t.focused()->set(Attribute::value, QString("x")); },
            "inplace.select", [](Routes& t) { EXPECT_EQ(t.copyChords(), 1); }},
        {"Ctrl+C copies whitespace only", [](Routes& t) { t.copies(" \n "); }, "inplace.select"},
        {"the front application changes during Ctrl+C",
            [](Routes& t) {
                t.fake.keyboard.onChord = [&t](const FakeKeyboard::Chord&) {
                    t.fake.pasteboard.foreignWrite({{{"text/plain", "copied"}}});
                    t.fake.workspace.frontApp->pid = 43;
                };
            },
            "inplace.select"},
        {"a terminal with nothing selected and the integration off",
            [](Routes& t) {
                t.fake.workspace.frontApp->identifier = "XTerm";
                t.focused("screen")->set(Attribute::value, QString("\u2500\u2500\n\u276F\u00A0hi\n\u2500\u2500\nx\n"));
            },
            "inplace.here", [](Routes& t) { EXPECT_FALSE(t.readValue("screen")); }},
        // Ctrl+C would interrupt the program running in each of these.
        {"a terminal started with a class of its own, known by its instance name",
            [](Routes& t) {
                t.fake.workspace.frontApp = platform::Workspace::Application{t.frontPid, "Scratchpad", "xterm"};
                t.copies("interrupted");
            },
            "inplace.here", [](Routes& t) { EXPECT_EQ(t.copyChords(), 0); }},
        {"an element whose role is terminal, in an application the table does not know",
            [](Routes& t) {
                t.fake.workspace.frontApp->identifier = "org.example.Ide";
                t.focused("screen")->set(Attribute::role, QString("AXTerminal"));
                t.copies("interrupted");
            },
            "inplace.here", [](Routes& t) { EXPECT_EQ(t.copyChords(), 0); }},
        {"a window the table does not know, driving a terminal with a job in front",
            [](Routes& t) {
                t.fake.workspace.frontApp->identifier = "org.example.Dropdown";
                t.drivesTerminal(500);
                t.copies("interrupted");
            },
            "inplace.here", [](Routes& t) { EXPECT_EQ(t.copyChords(), 0); }},
        {"a terminal whose screen is not read, without a focused element",
            [](Routes& t) { t.fake.workspace.frontApp->identifier = "com.apple.Terminal"; }, "inplace.here"},
        {"a prompt box holding a command",
            [](Routes& t) {
                t.fake.workspace.frontApp->identifier = "com.mitchellh.ghostty";
                t.focused("screen")->set(Attribute::value, QString("\u2500\u2500\n\u276F\u00A0/help\n\u2500\u2500\nx\n"));
            },
            "inplace.here"},
        {"a readable terminal without a prompt box",
            [](Routes& t) {
                t.fake.workspace.frontApp->identifier = "com.mitchellh.ghostty";
                t.focused("screen")->set(Attribute::value, QString("$ ls\nfile\n"));
            },
            "inplace.here"},
        {"a terminal with the integration on and no draft coming",
            [](Routes& t) {
                t.integrationOn();
                t.fake.workspace.frontApp->identifier = "sakura";
                t.focused("screen");
                integratedShell(t.fake.processes, t.frontPid, 4242);
            },
            "terminal.unavailable", [](Routes& t) { EXPECT_EQ(t.fake.keyboard.chords.size(), 2); }},
        {"a terminal with the integration on, running a program of its own",
            [](Routes& t) {
                t.integrationOn();
                t.fake.workspace.frontApp->identifier = "sakura";
                t.focused("screen");
                integratedShell(t.fake.processes, t.frontPid, 4242, "busy");
            },
            "inplace.here", [](Routes& t) { EXPECT_TRUE(t.fake.keyboard.chords.isEmpty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Routes t;
        c.script(t);
        t.press();
        EXPECT_EQ(t.said(), c.message);
        EXPECT_FALSE(t.shown().isOpen());
        EXPECT_TRUE(t.writes().empty());
        c.check(t);
    }
}

TEST(Routes, WithoutPermissionTheSettingsOpenOnGeneral)
{
    Routes t;
    t.fake.permission.granted = false;
    t.fake.defaults.values.insert("settingsTab", "plan");
    int opened = 0;
    t.inPlace.openSettings = [&] { ++opened; };
    t.focused()->setText("AXTextField", "Hallo", TextRange{0, 0});
    t.press();
    EXPECT_EQ(t.said(), "inplace.permission");
    EXPECT_EQ(t.fake.defaults.values.value("settingsTab"), "general");
    EXPECT_EQ(t.fake.workspace.activations, 1);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(t.fake.accessibility.calls.isEmpty());
}

// The answer goes back with the whitespace that was set aside around the text.
TEST(Routes, ReplaceCallbackPutsTheWhitespaceBack)
{
    Routes t;
    t.relay.answer("/v1/write", streamed({"Hello world"}));
    t.focused()->setText("AXTextArea", "  Hallo Welt\r\n", TextRange{2, 0});
    t.press();
    ASSERT_TRUE(runUntil([&] { return t.shown().phase().kind == Shown::Phase::done; }, 10000));
    // Return held past the release wait: the answer is left on the pasteboard.
    t.fake.keyboard.down = {Qt::Key_Return};
    EXPECT_TRUE(t.shown().key({Qt::Key_Return, Qt::NoModifier, "\r"}));
    ASSERT_TRUE(runUntil([&] { return !t.shown().isOpen(); }, 5000));
    EXPECT_TRUE(runUntil([&] { return t.fake.pasteboard.string() == "  Hello world\r\n"; }, 3000))
        << t.fake.pasteboard.string().value_or("<none>").toStdString();
    EXPECT_EQ(t.box.lastAnswer(), "  Hello world\r\n");
}

TEST(Routes, SecondPressDuringAReadDoesNothing)
{
    Routes t;
    t.copies("slow copy");
    t.inPlace.run(true);
    EXPECT_TRUE(t.inPlace.busy());
    t.inPlace.run(false);
    t.inPlace.run(true);
    ASSERT_TRUE(runUntil([&] { return !t.inPlace.busy(); }, 10000));
    EXPECT_EQ(t.copyChords(), 1);
    EXPECT_TRUE(t.shown().isOpen());
    EXPECT_EQ(ShownProbe::text(t.shown()), "slow copy");
    EXPECT_EQ(t.said(), "");
}

TEST(Routes, PressWhilePanelIsOpenClosesItAndCancelsOnce)
{
    Routes t;
    int cancels = 0;
    t.shown().show("draft", true, InPlace::noLimit, [&] { ++cancels; }, [](const QString&, Service::Action, bool) {});
    ASSERT_TRUE(t.shown().isOpen());
    t.focused()->setText("AXTextField", "Hallo", TextRange{0, 0});
    t.fake.accessibility.calls.clear();

    t.inPlace.run(false);
    EXPECT_FALSE(t.shown().isOpen());
    EXPECT_FALSE(t.inPlace.busy());
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(t.fake.accessibility.calls.isEmpty()) << t.fake.accessibility.calls.join(", ").toStdString();

    // Closed already: the next press reads again, and the old cancel is not called again.
    t.press();
    EXPECT_TRUE(t.shown().isOpen());
    EXPECT_EQ(ShownProbe::text(t.shown()), "Hallo");
    t.inPlace.run(false);
    EXPECT_FALSE(t.shown().isOpen());
    EXPECT_EQ(cancels, 1);
}

TEST(Routes, MenuWaitsBeforeReadingAndTheHotKeyDoesNot)
{
    Routes t;
    t.focused()->setText("AXTextField", "Hallo", TextRange{0, 0});
    t.inPlace.run(false);
    EXPECT_FALSE(t.fake.accessibility.calls.isEmpty());
    EXPECT_TRUE(t.shown().isOpen());
    t.inPlace.run(false);
    ASSERT_FALSE(t.shown().isOpen());

    t.fake.accessibility.calls.clear();
    QElapsedTimer clock;
    clock.start();
    t.inPlace.run(true);
    EXPECT_TRUE(t.fake.accessibility.calls.isEmpty());
    ASSERT_TRUE(runUntil([&] { return !t.fake.accessibility.calls.isEmpty(); }, 5000));
    EXPECT_GE(clock.elapsed(), 290);
    ASSERT_TRUE(runUntil([&] { return !t.inPlace.busy(); }, 5000));
    EXPECT_TRUE(t.shown().isOpen());
}
