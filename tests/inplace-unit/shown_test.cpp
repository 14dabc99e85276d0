// The result panel's controller on the fake platform against the relay stand-in: placement, the
// language rule, the release wait, copying, the key table and closing.

#include "World.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

using namespace corvane;
using namespace corvane::test;
using Kind = Shown::Phase::Kind;
using Placement = Shown::Placement;

namespace {

class Result : public World {
public:
    Result() { fake.pasteboard.contents = {{{"text/plain", "kept by the user"}}}; }

    void open(const QString& text = "Hallo Welt", bool own = false, qint64 most = InPlace::noLimit)
    {
        shown().show(text, own, most, [this] { ++cancels; },
            [this](const QString& answer, Service::Action action, bool released) {
                replaced.append({answer, action, released});
            });
    }
    bool settled(Kind kind) { return runUntil([&] { return shown().phase().kind == kind; }, 10000); }
    std::string lastWrite() const
    {
        const auto all = writes();
        return all.empty() ? std::string() : all.back().body;
    }
    bool key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& characters = {},
        bool repeat = false)
    {
        return shown().key({code, modifiers, characters, repeat});
    }

    struct Replaced {
        QString answer;
        Service::Action action;
        bool released;
    };
    QList<Replaced> replaced;
    int cancels = 0;
};

bool contains(const std::string& body, const std::string& part)
{
    return body.find(part) != std::string::npos;
}

} // namespace

TEST(Placement, BesideThePointerInsideTheVisibleFrame)
{
    struct Case {
        const char* name;
        QPointF pointer;
        QRectF frame;
        Placement expected;
    };
    const QRectF frame(0, 0, 1440, 875);
    const Case cases[] = {
        {"hangs below, kept 8 inside the left edge", {100, 500}, frame, {8, 484, false}},
        {"grows up near the bottom, kept inside the right edge", {1400, 200}, frame, {992, 216, true}},
        {"exactly room below", {700, 354}, frame, {480, 338, false}},
        {"half a point short of room below", {700, 353.5}, frame, {480, 369.5, true}},
        {"above the frame's top: no clamp", {700, 900}, frame, {480, 884, false}},
        {"grows up under a low top edge", {700, 100}, QRectF(0, 0, 1440, 400), {480, 62, true}},
        {"a frame narrower than the panel: the right edge wins", {200, 500}, QRectF(0, 0, 400, 875), {-48, 484, false}},
        {"a second screen to the right", {1500, 600}, QRectF(1440, 0, 960, 1080), {1448, 584, false}},
    };
    for (const Case& c : cases) {
        const Placement p = Shown::place(c.pointer, c.frame);
        EXPECT_EQ(p, c.expected) << c.name << ": " << p.x << "," << p.y << " " << p.growsUp;
    }
}

TEST(Language, ChosenByActionChoiceOwnershipAndRecognisedLanguage)
{
    struct Case {
        const char* name;
        bool own;
        const char* recognised; // of the text, none when empty
        std::optional<QString> reading;
        std::optional<QString> target;
        const char* choose; // a later choice in the menu, none when empty
        bool improve;
        const char* to;
        bool hinted;
    };
    const Case cases[] = {
        {"someone else's text goes into the reading language", false, "fr", "de", "es", "", false, "de", false},
        {"unrecognised text too", false, "", "de", "es", "", false, "de", false},
        {"text already in the reading language goes to the target", false, "de", "de", "es", "", false, "es", true},
        {"the user's own text goes to the target", true, "fr", "de", "es", "", false, "es", true},
        {"without a stored target: English", true, "", "de", std::nullopt, "", false, "en", true},
        {"without a stored reading language: the system's", false, "fr", std::nullopt, "es", "", false, "en", false},
        {"a chosen language, even for the user's own text", true, "fr", "de", "es", "it", false, "it", true},
        {"a chosen language for someone else's", false, "fr", "de", "es", "it", false, "it", false},
        {"improve goes to the target", false, "fr", "de", "es", "", true, "es", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result t;
        if (c.reading)
            t.fake.defaults.values.insert("reading", *c.reading);
        if (c.target)
            t.fake.defaults.values.insert("target", *c.target);
        if (*c.recognised)
            t.fake.languages.answers.insert("Der Text", {QString(c.recognised), 0.95});
        t.open("Der Text", c.own);
        ASSERT_TRUE(t.settled(Kind::done));
        if (*c.choose) {
            t.shown().choose(c.choose);
            ASSERT_TRUE(runUntil([&] { return t.writes().size() == 2; }, 10000));
            EXPECT_EQ(t.fake.defaults.values.value("reading"), c.choose);
        }
        if (c.improve) {
            t.shown().prompt();
            ASSERT_TRUE(runUntil([&] { return t.writes().size() == 2; }, 10000));
            EXPECT_TRUE(contains(t.lastWrite(), R"("action":"improve")")) << t.lastWrite();
        }
        EXPECT_EQ(t.shown().language(), c.to);
        EXPECT_TRUE(contains(t.lastWrite(), std::string(R"("to":")") + c.to + "\"")) << t.lastWrite();
        EXPECT_EQ(contains(t.lastWrite(), R"("from":[])"), !c.hinted) << t.lastWrite();
        ASSERT_TRUE(t.settled(Kind::done));
    }
}

TEST(Answer, DoneAnnouncesAndKeepsTheLastAnswer)
{
    Result t;
    t.relay.answer("/v1/write", streamed({"Hello", " world"}, std::chrono::milliseconds(50)));
    t.open();
    EXPECT_EQ(t.shown().phase().kind, Kind::answering);
    EXPECT_EQ(t.fake.announcer.spoken.last(), "inplace.working");
    ASSERT_TRUE(t.settled(Kind::done));
    EXPECT_EQ(t.shown().answer(), "Hello world");
    EXPECT_EQ(t.box.lastAnswer(), "Hello world");
    EXPECT_EQ(t.fake.announcer.spoken.last(), "Hello world");
}

TEST(Answer, BlankOrFailedAnswersEndInTheFailedPhase)
{
    struct Case {
        const char* name;
        RelayStandIn::Answer answer;
        QString message;
    };
    const Case cases[] = {
        {"spaces and line breaks", streamed({" ", "\\n", "\\r\\n "}), "box.noAnswer"},
        {"an empty stream", streamed({}), "box.noAnswer"},
        {"the relay is down", RelayStandIn::Answer{.status = 503, .body = "{}"}, "box.unreachable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result t;
        t.relay.answer("/v1/write", c.answer);
        t.open();
        ASSERT_TRUE(t.settled(Kind::failed));
        EXPECT_EQ(t.shown().message(), c.message);
        EXPECT_EQ(t.shown().answer(), "");
        EXPECT_EQ(t.fake.announcer.spoken.last(), c.message);
        // Nothing can be replaced or copied, and Return does nothing.
        EXPECT_TRUE(t.key(Qt::Key_Return));
        EXPECT_TRUE(t.key(Qt::Key_C, Qt::ControlModifier, "c"));
        runUntil([] { return false; }, 100);
        EXPECT_TRUE(t.replaced.isEmpty());
        EXPECT_EQ(t.fake.pasteboard.string(), "kept by the user");
        EXPECT_TRUE(t.shown().isOpen());
    }
}

TEST(Replace, CountsUserPerceivedCharactersAgainstTheLimit)
{
    struct Case {
        const char* name;
        qint64 most;
        bool place;
        QString answer;
        bool can;
    };
    const QString accent = QStringLiteral("e\u0301");
    const Case cases[] = {
        {"800 characters under a limit of 800", 800, true, QString(800, u'a'), true},
        {"801 characters", 800, true, QString(801, u'a'), false},
        {"combining marks count with their letter", 3, true, accent + accent + accent, true},
        {"one more", 3, true, accent + accent + accent + accent, false},
        {"a flag is one character", 1, true, QStringLiteral("\U0001F1E9\U0001F1EA"), true},
        {"no place to write to", InPlace::noLimit, false, "short", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result t;
        t.relay.answer("/v1/write", streamed({c.answer.toStdString()}));
        if (c.place)
            t.open("text", true, c.most);
        else
            t.shown().show("text", false, c.most, {}, {});
        ASSERT_TRUE(t.settled(Kind::done));
        EXPECT_EQ(t.shown().canReplace(), c.can);
        EXPECT_TRUE(t.key(Qt::Key_Return));
        runUntil([] { return false; }, 50);
        EXPECT_EQ(t.shown().isOpen(), !c.can);
    }
}

TEST(Replace, WaitsForTheKeysToBeReleased)
{
    Result t;
    t.relay.answer("/v1/write", streamed({"Hello"}));
    t.open();
    ASSERT_TRUE(t.settled(Kind::done));
    t.fake.keyboard.down = {Qt::Key_Return, Qt::Key_Control};
    EXPECT_TRUE(t.key(Qt::Key_Return));
    // A repeated Return while waiting changes nothing.
    EXPECT_TRUE(t.key(Qt::Key_Return, Qt::NoModifier, "\r", true));
    runUntil([] { return false; }, 300);
    EXPECT_TRUE(t.shown().isOpen());
    EXPECT_TRUE(t.shown().isReleasing());
    // A second Return while the wait runs starts no second one.
    EXPECT_TRUE(t.key(Qt::Key_Enter));
    t.fake.keyboard.down = {Qt::Key_Control};
    runUntil([] { return false; }, 200);
    EXPECT_TRUE(t.shown().isOpen());
    t.fake.keyboard.down.clear();
    ASSERT_TRUE(runUntil([&] { return !t.replaced.isEmpty(); }, 3000));
    EXPECT_FALSE(t.shown().isOpen());
    ASSERT_EQ(t.replaced.size(), 1);
    EXPECT_EQ(t.replaced[0].answer, "Hello");
    EXPECT_EQ(t.replaced[0].action, Service::Action::translate);
    EXPECT_TRUE(t.replaced[0].released);
    EXPECT_EQ(t.cancels, 0);
}

TEST(Replace, KeysHeldPastTheWaitReportNotReleased)
{
    Result t;
    t.relay.answer("/v1/write", streamed({"Hello"}));
    t.open();
    ASSERT_TRUE(t.settled(Kind::done));
    t.fake.keyboard.down = {Qt::Key_Enter};
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(t.key(Qt::Key_Enter, Qt::KeypadModifier));
    ASSERT_TRUE(runUntil([&] { return !t.replaced.isEmpty(); }, 5000));
    EXPECT_GE(clock.elapsed(), 1450);
    EXPECT_FALSE(t.replaced[0].released);
    EXPECT_FALSE(t.shown().isOpen());
    EXPECT_EQ(t.cancels, 0);
}

TEST(Replace, LosingTheKeyboardDuringTheWaitCancelsIt)
{
    Result t;
    t.relay.answer("/v1/write", streamed({"Hello"}));
    t.open();
    ASSERT_TRUE(t.settled(Kind::done));
    t.fake.keyboard.down = {Qt::Key_Return};
    EXPECT_TRUE(t.key(Qt::Key_Return));
    runUntil([] { return false; }, 100);
    t.shown().panel().keyed(false);
    EXPECT_FALSE(t.shown().isOpen());
    t.fake.keyboard.down.clear();
    runUntil([] { return false; }, 300);
    EXPECT_TRUE(t.replaced.isEmpty());
    EXPECT_EQ(t.cancels, 1);
}

TEST(Prompt, CommandReturnAsksAgainToImprove)
{
    Result t;
    t.fake.defaults.values.insert("target", "es");
    t.relay.answer("/v1/write", streamed({"Hola"}));
    t.open();
    // Not before the answer is done.
    EXPECT_TRUE(t.key(Qt::Key_Return, Qt::ControlModifier));
    ASSERT_TRUE(t.settled(Kind::done));
    EXPECT_EQ(t.writes().size(), 1u);

    t.relay.answer("/v1/write", streamed({"Better"}, std::chrono::milliseconds(100)));
    EXPECT_TRUE(t.key(Qt::Key_Return, Qt::ControlModifier));
    EXPECT_EQ(t.shown().action(), Service::Action::improve);
    EXPECT_EQ(t.shown().answer(), "");
    EXPECT_EQ(t.fake.announcer.spoken.last(), "inplace.working.prompt");
    t.shown().prompt();
    ASSERT_TRUE(t.settled(Kind::done));
    EXPECT_EQ(t.shown().answer(), "Better");
    ASSERT_EQ(t.writes().size(), 2u);
    EXPECT_TRUE(contains(t.lastWrite(), R"("action":"improve","to":"es")")) << t.lastWrite();
    // Choosing a language now does nothing.
    t.shown().choose("fr");
    t.shown().prompt();
    runUntil([] { return false; }, 100);
    EXPECT_EQ(t.writes().size(), 2u);
    EXPECT_FALSE(t.fake.defaults.values.contains("reading"));
}

TEST(Choose, SwitchingWhileStreamingDropsTheOldPieces)
{
    Result t;
    t.fake.defaults.values.insert("reading", "de");
    t.relay.answer("/v1/write", streamed({"Old", " old", " old"}, std::chrono::milliseconds(200)));
    t.open();
    ASSERT_TRUE(runUntil([&] { return t.shown().answer() == "Old"; }, 10000));
    auto statuses = [&] {
        const auto all = t.relay.requests();
        return std::count_if(all.begin(), all.end(), [](const auto& r) { return r.path == "/v1/status"; });
    };
    const auto statusBefore = statuses();
    t.relay.answer("/v1/write", streamed({"Nouveau"}, std::chrono::milliseconds(400)));
    t.shown().choose("de");
    EXPECT_EQ(t.writes().size(), 1u) << "the language in use was chosen again";
    t.shown().choose("fr");
    EXPECT_EQ(t.fake.defaults.values.value("reading"), "fr");
    EXPECT_EQ(t.shown().phase().kind, Kind::answering);
    EXPECT_EQ(t.shown().answer(), "");
    ASSERT_TRUE(t.settled(Kind::done));
    EXPECT_EQ(t.shown().answer(), "Nouveau");
    EXPECT_TRUE(contains(t.lastWrite(), R"("to":"fr")"));
    // The cut answer counted: the status is asked again.
    EXPECT_TRUE(runUntil([&] { return statuses() > statusBefore; }, 5000));
}

TEST(Copy, WholeAnswerOnlyWithoutASelection)
{
    Result t;
    t.relay.answer("/v1/write", streamed({"Hello", " world"}, std::chrono::milliseconds(150)));
    t.open();
    ASSERT_TRUE(runUntil([&] { return t.shown().answer() == "Hello"; }, 10000));
    // While it streams nothing is copied.
    EXPECT_TRUE(t.key(Qt::Key_C, Qt::ControlModifier, "c"));
    EXPECT_EQ(t.fake.pasteboard.string(), "kept by the user");
    EXPECT_FALSE(t.shown().copied());
    ASSERT_TRUE(t.settled(Kind::done));

    // A selection inside the answer is copied as it is.
    t.shown().setSelection("world");
    const int spoken = t.fake.announcer.spoken.size();
    EXPECT_TRUE(t.key(Qt::Key_C, Qt::ControlModifier, "c"));
    EXPECT_EQ(t.fake.pasteboard.string(), "world");
    EXPECT_FALSE(t.shown().copied());
    EXPECT_EQ(t.fake.announcer.spoken.size(), spoken);

    t.shown().setSelection("");
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(t.key(Qt::Key_C, Qt::ControlModifier, "c"));
    EXPECT_EQ(t.fake.pasteboard.contents, QList<platform::Pasteboard::Item>({{{"text/plain", "Hello world"}}}));
    EXPECT_TRUE(t.shown().copied());
    EXPECT_EQ(t.fake.announcer.spoken.last(), "settings.copied");
    // A second copy 1 s later does not keep the flag longer: the first one clears it.
    runUntil([] { return false; }, 1000);
    t.shown().copy();
    ASSERT_TRUE(runUntil([&] { return !t.shown().copied(); }, 3000));
    EXPECT_LT(clock.elapsed(), 1900);
    EXPECT_GE(clock.elapsed(), 1450);
    EXPECT_TRUE(t.shown().isOpen());
}

TEST(Keys, WhatEachKeyDoes)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* characters;
        bool consumed;
        bool staysOpen;
    };
    const Case cases[] = {
        {"Escape closes", Qt::Key_Escape, {}, "\x1b", true, false},
        {"a letter closes", Qt::Key_A, {}, "a", true, false},
        {"a function key closes", Qt::Key_F5, {}, "", true, false},
        {"Shift+Return closes", Qt::Key_Return, Qt::ShiftModifier, "\r", true, false},
        {"Alt+Return closes", Qt::Key_Return, Qt::AltModifier, "\r", true, false},
        {"Meta+Return closes", Qt::Key_Return, Qt::MetaModifier, "\r", true, false},
        {"Ctrl+Shift+Return passes", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, "\r", false, true},
        {"Ctrl+Q passes", Qt::Key_Q, Qt::ControlModifier, "q", false, true},
        {"Ctrl+Shift+C passes", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "C", false, true},
        {"Tab passes", Qt::Key_Tab, {}, "\t", false, true},
        {"Shift+Tab passes", Qt::Key_Backtab, Qt::ShiftModifier, "", false, true},
        {"Space passes", Qt::Key_Space, {}, " ", false, true},
        {"arrows pass", Qt::Key_Down, {}, "", false, true},
        {"Page Up passes", Qt::Key_PageUp, {}, "", false, true},
        {"Home passes", Qt::Key_Home, {}, "", false, true},
        {"End passes", Qt::Key_End, {}, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result t;
        t.open();
        ASSERT_TRUE(t.settled(Kind::done));
        EXPECT_EQ(t.key(c.key, c.modifiers, c.characters), c.consumed);
        EXPECT_EQ(t.shown().isOpen(), c.staysOpen);
        EXPECT_EQ(t.cancels, c.staysOpen ? 0 : 1);
        EXPECT_TRUE(t.replaced.isEmpty());
    }
}

// Lock and modifier keys change no more than the modifiers: the panel stays open and the text's
// cancel callback does not run.
TEST(Keys, LockAndModifierKeysLeaveThePanelOpen)
{
    struct Case {
        const char* name;
        int key;
        quint32 keysym;
    };
    const Case cases[] = {
        {"Caps Lock", Qt::Key_CapsLock, 0xffe5},
        {"Num Lock", Qt::Key_NumLock, 0xff7f},
        {"Scroll Lock", Qt::Key_ScrollLock, 0xff14},
        {"Hyper", Qt::Key_Hyper_L, 0xffed},
        {"Super", Qt::Key_Super_L, 0xffeb},
        {"AltGr", Qt::Key_AltGr, 0xfe03},
        {"Mode switch", Qt::Key_Mode_switch, 0xff7e},
        {"a level-five shift Qt has no key for", 0, 0xfe11},
        {"Shift", Qt::Key_Shift, 0xffe1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result t;
        t.open();
        ASSERT_TRUE(t.settled(Kind::done));
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, c.key, Qt::NoModifier, 0, c.keysym, 0);
            QCoreApplication::sendEvent(&t.shown().panel(), &event);
        }
        EXPECT_TRUE(t.shown().isOpen());
        EXPECT_EQ(t.cancels, 0);
    }
}

// The language list opens from the menu and stands in the rows' place; Escape closes the list
// alone, and the next text never opens on it.
TEST(Keys, EscapeClosesTheLanguageListFirst)
{
    Result t;
    t.open();
    ASSERT_TRUE(t.settled(Kind::done));
    Panel& panel = t.shown().panel();
    ASSERT_TRUE(runUntil([&] { return panel.isExposed(); }, 3000));
    QQuickItem* root = panel.rootObject();
    auto item = [&](const char* name) { return root->findChild<QQuickItem*>(name); };
    auto openList = [&] {
        QQuickItem* menu = item("languageMenu");
        const QPointF at = menu->mapToScene(QPointF(menu->width() / 2, menu->height() / 2));
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, panel.mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
            QCoreApplication::sendEvent(&panel, &event);
        }
        return runUntil([&] { return item("languages")->isVisible(); }, 2000);
    };
    ASSERT_TRUE(openList()) << "the list did not open";
    EXPECT_FALSE(item("answer")->isVisible());
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, Qt::Key_Escape, Qt::NoModifier, "\x1b");
        QCoreApplication::sendEvent(&panel, &event);
    }
    EXPECT_TRUE(t.shown().isOpen());
    EXPECT_EQ(t.cancels, 0);
    EXPECT_FALSE(item("languages")->isVisible());
    EXPECT_TRUE(item("answer")->isVisible());

    // Closed with the list open while an answer streams, the panel opens the next text on its rows.
    t.relay.answer("/v1/write", streamed({"later"}, std::chrono::milliseconds(300)));
    t.open();
    ASSERT_TRUE(openList());
    t.shown().close(false);
    t.open();
    EXPECT_FALSE(item("languages")->isVisible());
    EXPECT_TRUE(item("working")->isVisible());
    ASSERT_TRUE(t.settled(Kind::done));
    EXPECT_TRUE(item("answer")->isVisible());
}

TEST(Close, ShowWhileOpenCancelsTheEarlierTextFirst)
{
    Result t;
    t.relay.answer("/v1/write", streamed({"slow"}, std::chrono::milliseconds(500)));
    t.open("first");
    int second = 0;
    t.shown().show("second", false, InPlace::noLimit, [&] { ++second; }, {});
    EXPECT_EQ(t.cancels, 1);
    EXPECT_TRUE(t.shown().isOpen());
    EXPECT_FALSE(t.shown().hasPlace());
    // The panel losing the keyboard closes it; a second close does nothing more.
    t.shown().panel().keyed(false);
    t.shown().close(false);
    EXPECT_FALSE(t.shown().isOpen());
    EXPECT_EQ(second, 1);
    EXPECT_EQ(t.cancels, 1);
    // The cut request leaves its phase as it was and writes nothing into it later.
    runUntil([] { return false; }, 1200);
    EXPECT_EQ(t.shown().answer(), "");
    EXPECT_EQ(t.shown().phase().kind, Kind::answering);
}
