/*
 * Checks how the box decides about keys: what one press does in each phase, and when holding the
 * command modifier alone arms the improve action. key() returns whether the box consumed the
 * press; a false leaves it to the text field or the input method. The table test forces a phase
 * through BoxProbe, sends one key and compares phase, answer, edits, permission, opened pages and
 * visibility. The arming tests use flags(), which takes the modifiers now held, and wait on the
 * event loop because arming is delayed.
 */
#include "BoxProbe.h"
#include "FakePlatform.h"
#include "Relay.h"
#include "RelayStandIn.h"


#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Kind = Box::Phase::Kind;

namespace {

// On macOS Qt reports the Command key as ControlModifier and the Control key as MetaModifier;
// elsewhere these are Ctrl and Meta. So `cmd` is the main shortcut modifier on every platform.
constexpr auto cmd = Qt::ControlModifier;
constexpr auto opt = Qt::AltModifier;
constexpr auto ctl = Qt::MetaModifier;
constexpr auto shift = Qt::ShiftModifier;

enum class Effect { none, translate, improve, permission, close, page, edit };

// One row: the key, the phase it arrives in, and what has to follow. `offersUpdate` counts only
// for the failed phase, and `edit` is the signal's action, followed by a space and its text if
// there is one.
struct Case {
    const char* name;
    Box::Key key;
    Kind phase;
    bool consumed;
    Effect effect;
    bool offersUpdate = false;
    QString edit = {};
};

// A failed phase is built with a message and perhaps the update offer; the other kinds need
// nothing but their kind.
Box::Phase phaseOf(Kind kind, bool offersUpdate)
{
    if (kind == Kind::failed)
        return Box::Phase::failure("x", std::nullopt, offersUpdate ? std::optional(Box::Offer::update) : std::nullopt);
    return Box::Phase{kind};
}

Box::Key ret(Qt::KeyboardModifiers m = {}) { return {Qt::Key_Return, m, "\r"}; }
// Qt numbers the letter keys in a row from Key_A, so 'v' is Key_A + 21. The text stays lower case
// whatever the modifiers, which is why the redo row spells out its own "Z".
Box::Key letter(char c, Qt::KeyboardModifiers m = {}) { return {Qt::Key_A + (c - 'a'), m, QString(QChar(c))}; }

} // namespace

TEST(BoxKeys, EveryRowOfTheTable)
{
    // The panel draws without a GPU in the offscreen platform.
    qputenv("QT_QUICK_BACKEND", "software");
    // The same key means different things by phase: cmd-v pastes while composing, closes the box
    // once the answer is copied, and is swallowed while an answer is coming. A row with consumed =
    // true and no effect is a key kept from the field on purpose; consumed = false passes it on,
    // as alt-return must be for the field to break the line.
    const Case cases[] = {
        {"cmd-return composing improves", ret(cmd), Kind::compose, true, Effect::improve},
        {"cmd-enter after failure improves", {Qt::Key_Enter, cmd | Qt::KeypadModifier, "\r"}, Kind::failed, true, Effect::improve},
        {"cmd-return while copied does nothing", ret(cmd), Kind::copied, true, Effect::none},
        {"cmd-return while answering does nothing", ret(cmd), Kind::answering, true, Effect::none},
        {"opt-return composing is a line break", ret(opt), Kind::compose, false, Effect::none},
        {"opt-return after failure is a line break", ret(opt), Kind::failed, false, Effect::none},
        {"opt-return while answering is swallowed", ret(opt), Kind::answering, true, Effect::none},
        {"opt-return while copied is swallowed", ret(opt), Kind::copied, true, Effect::none},
        {"return while copied asks for permission", ret(), Kind::copied, true, Effect::permission},
        {"enter while copied asks for permission", {Qt::Key_Enter, Qt::KeypadModifier, "\r"}, Kind::copied, true, Effect::permission},
        {"return composing translates", ret(), Kind::compose, true, Effect::translate},
        {"return after failure translates", ret(), Kind::failed, true, Effect::translate},
        {"return while answering is ignored", ret(), Kind::answering, true, Effect::none},
        {"shift-return is consumed", ret(shift), Kind::compose, true, Effect::none},
        {"control-return is consumed", ret(ctl), Kind::compose, true, Effect::none},
        {"cmd-shift-return is consumed", ret(cmd | shift), Kind::compose, true, Effect::none},
        {"escape closes", {Qt::Key_Escape, {}, "\x1b"}, Kind::compose, true, Effect::close},
        {"escape with modifiers closes", {Qt::Key_Escape, cmd | shift | opt, "\x1b"}, Kind::answering, true, Effect::close},
        {"cmd-v while copied closes", letter('v', cmd), Kind::copied, true, Effect::close},
        {"a letter while answering is swallowed", letter('k'), Kind::answering, true, Effect::none},
        {"cmd-v while answering is swallowed", letter('v', cmd), Kind::answering, true, Effect::none},
        {"a letter while copied is swallowed", letter('k'), Kind::copied, true, Effect::none},
        {"a letter composing goes to the field", letter('k'), Kind::compose, false, Effect::none},
        {"shift-letter after failure goes to the field", letter('k', shift), Kind::failed, false, Effect::none},
        {"cmd-shift-z (redo) is declined", {Qt::Key_Z, cmd | shift, "Z"}, Kind::compose, false, Effect::none},
        {"cmd-u with the update offer opens the page", letter('u', cmd), Kind::failed, true, Effect::page, true},
        {"cmd-u without the offer is declined", letter('u', cmd), Kind::failed, false, Effect::none},
        {"cmd-u composing is declined", letter('u', cmd), Kind::compose, false, Effect::none},
        {"cmd-v composing pastes the pasteboard's text", letter('v', cmd), Kind::compose, true, Effect::edit, false, "paste kopiert"},
        {"cmd-c copies", letter('c', cmd), Kind::compose, true, Effect::edit, false, "copy"},
        {"cmd-x cuts", letter('x', cmd), Kind::failed, true, Effect::edit, false, "cut"},
        {"cmd-a selects all", letter('a', cmd), Kind::compose, true, Effect::edit, false, "selectAll"},
        {"cmd-z undoes", letter('z', cmd), Kind::compose, true, Effect::edit, false, "undo"},
        {"another cmd chord is declined", letter('k', cmd), Kind::compose, false, Effect::none},
    };
    // A relay that never answers keeps a started send in `answering`.
    RelayStandIn relay;
    relay.answer("/v1/write", RelayStandIn::Answer{.stallHead = true});
    for (const Case& c : cases) {
        // Each row gets its own platform, service and box, so counters start at zero and no
        // earlier send is still running. Both addresses are set before the Service is made; the
        // page effect needs SiteURL.
        FakePlatform fake;
        fake.bundle.infoValues.insert("SiteURL", "https://corvane.example/%@");
        fake.bundle.infoValues.insert("RelayURL", relay.url());
        Service service;
        Box box(service);
        box.setText("Hallo Welt");
        box.open();
        ASSERT_TRUE(box.visible()) << c.name;
        // Forced after open(), so the row starts in this phase whatever opening did to it.
        BoxProbe::setPhase(box, phaseOf(c.phase, c.offersUpdate));
        // Part of an answer, which a send started again would clear.
        const QString answer = c.phase == Kind::answering || c.phase == Kind::copied ? QStringLiteral("Hel") : QString();
        BoxProbe::setAnswer(box, answer);
        fake.pasteboard.contents = {{{"text/plain", "kopiert"}}};
        QStringList edits;
        // The box does not edit the text itself here but signals what to do. Joining action and
        // text gives one string to compare, such as "paste kopiert" or plain "copy".
        QObject::connect(&box, &Box::edit, [&edits](const QString& action, const QString& text) {
            edits << (text.isEmpty() ? action : action + ' ' + text);
        });
        // Taken just before the key, so that checks made while the box was set up and opened do
        // not count.
        const int prompts = int(fake.permission.checks.count(true));

        EXPECT_EQ(box.key(c.key), c.consumed) << c.name;

        const Kind after = box.phase().kind;
        switch (c.effect) {
        case Effect::translate:
        case Effect::improve:
            // The stalled relay keeps the phase here; the action then tells the two sends apart.
            EXPECT_EQ(after, Kind::answering) << c.name;
            EXPECT_EQ(box.action(), c.effect == Effect::improve ? Service::Action::improve : Service::Action::translate) << c.name;
            break;
        case Effect::permission:
            EXPECT_EQ(fake.permission.checks.count(true), prompts + 1) << c.name;
            EXPECT_EQ(fake.permission.settingsOpened, 1) << c.name;
            break;
        case Effect::page:
            // Stops the row unless exactly one page was opened.
            ASSERT_EQ(fake.workspace.opened.size(), 1) << c.name;
            break;
        case Effect::edit:
            ASSERT_EQ(edits.size(), 1) << c.name;
            EXPECT_EQ(edits.first(), c.edit) << c.name;
            break;
        case Effect::close:
        case Effect::none:
            // Closing shares these checks with doing nothing: it hides the box but keeps its phase
            // and answer. An answer still reading "Hel" proves that no second send began.
            EXPECT_EQ(after, c.phase) << c.name;
            EXPECT_EQ(box.answer(), answer) << c.name;
            EXPECT_EQ(fake.permission.settingsOpened, 0) << c.name;
            EXPECT_TRUE(fake.workspace.opened.isEmpty()) << c.name;
            break;
        }
        // Also covers the keys the box declines: they must not cause an edit signal on their way
        // to the field.
        if (c.effect != Effect::edit) {
            EXPECT_TRUE(edits.isEmpty()) << c.name;
        }
        // Closing and the site page hide the box; nothing else does.
        EXPECT_EQ(box.visible(), c.effect != Effect::close && c.effect != Effect::page) << c.name;
    }
}

TEST(BoxKeys, InputMethodCompositionGetsReturnAndEscape)
{
    FakePlatform fake;
    Service service;
    Box box(service);
    box.setText("かな");
    // The second argument says that an input method is composing. Return and Escape then belong to
    // it, to accept or drop its candidate, so the box must neither send nor close.
    EXPECT_FALSE(box.key(ret(), true));
    EXPECT_FALSE(box.key({Qt::Key_Escape, {}, "\x1b"}, true));
    EXPECT_EQ(box.phase().kind, Kind::compose);
}

TEST(BoxKeys, BlankDraftSendsNothing)
{
    FakePlatform fake;
    Service service;
    Box box(service);
    // Return is still consumed, so it does not become a line break, but with nothing except white
    // space in the draft no send begins and the phase stays compose.
    for (const QString& blank : {QString(), QStringLiteral("  \n\t \n")}) {
        box.setText(blank);
        EXPECT_TRUE(box.key(ret()));
        EXPECT_EQ(box.phase().kind, Kind::compose);
    }
}

TEST(BoxArming, CommandAloneArmsAfterADelay)
{
    struct Case {
        const char* name;
        std::function<void(Box&)> after; // what happens within the 0.2 s
        bool armed;
    };
    // Each of the last three rows interrupts the wait in a different way, and any of them is
    // enough to cancel the arming.
    const Case cases[] = {
        {"held alone", [](Box&) {}, true},
        {"a key pressed meanwhile", [](Box& b) { b.key(letter('k', cmd)); }, false},
        {"shift added meanwhile", [](Box& b) { b.flags(cmd | shift); }, false},
        {"released meanwhile", [](Box& b) { b.flags({}); }, false},
    };
    for (const Case& c : cases) {
        FakePlatform fake;
        Service service;
        Box box(service);
        box.flags(cmd);
        // Arming must not happen at once, or every shortcut with this modifier would flash the
        // improve action.
        EXPECT_FALSE(box.isArmed()) << c.name;
        c.after(box);
        // Well past 0.2 s: the outcome cannot change any more.
        runUntil([] { return false; }, 600);
        EXPECT_EQ(box.isArmed(), c.armed) << c.name;
        // The spoken text is compared through qtTrId, so it matches with or without a loaded
        // translation table.
        EXPECT_EQ(fake.announcer.spoken, c.armed ? QStringList{qtTrId("box.improve")} : QStringList{}) << c.name;
    }
}

TEST(BoxArming, ReleaseDisarmsAndOnlyEditingPhasesSpeak)
{
    FakePlatform fake;
    Service service;
    Box box(service);
    box.flags(cmd | shift);
    runUntil([] { return false; }, 400);
    EXPECT_FALSE(box.isArmed()) << "Command with Shift never arms";

    // Dropping Shift leaves the modifier alone, which starts a fresh delay and arms this time.
    box.flags(cmd);
    ASSERT_TRUE(runUntil([&] { return box.isArmed(); }, 2000));
    EXPECT_TRUE(box.isPrompt());
    box.flags({});
    // Releasing needs no wait, unlike arming, and it announces the return to translate, the second
    // text below.
    EXPECT_FALSE(box.isArmed());
    EXPECT_EQ(fake.announcer.spoken, (QStringList{qtTrId("box.improve"), qtTrId("box.translate")}));

    // While answering the flag changes silently, and the tone follows the action instead.
    BoxProbe::setPhase(box, Box::Phase{Kind::answering});
    box.flags(cmd);
    ASSERT_TRUE(runUntil([&] { return box.isArmed(); }, 2000));
    // Armed, but no longer shown as improve: while answering, the tone depends on the action of
    // the send, and improve was never sent here.
    EXPECT_FALSE(box.isPrompt());
    EXPECT_EQ(fake.announcer.spoken.size(), 2);
}

TEST(BoxArming, OpeningDisarmsWithoutAnnouncing)
{
    qputenv("QT_QUICK_BACKEND", "software");
    FakePlatform fake;
    Service service;
    Box box(service);
    box.flags(cmd);
    ASSERT_TRUE(runUntil([&] { return box.isArmed(); }, 2000));
    box.open();
    EXPECT_FALSE(box.isArmed());
    // A disarm by release would have added the translate text as a second entry.
    EXPECT_EQ(fake.announcer.spoken, QStringList{qtTrId("box.improve")}) << "opening is no change of action to announce";
    box.close();
}
