#include "FakePlatform.h"
#include "Paste.h"
#include "Shortcuts.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

using Item = Paste::Item;
using Chord = FakeKeyboard::Chord;

const QString text = QStringLiteral("text/plain");
const QString marker = QString::fromLatin1(Paste::transientType);

const Item richText = {{QStringLiteral("text/html"), QByteArrayLiteral("<b>kept</b>")},
    {text, QByteArrayLiteral("kept")}, {QStringLiteral("application/x-custom"), QByteArray("\0\1\2", 3)}};
const Item imageOnly = {{QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)}};

// Runs a task as a job and drives the event loop until it ends.
template <class T>
T finish(Task<T> task, int timeoutMs = 5000)
{
    std::optional<T> result;
    bool ended = false;
    auto body = [](Task<T> task, std::optional<T>* out) -> Task<void> { *out = co_await std::move(task); };
    Job::start(body(std::move(task), &result), [&](std::exception_ptr) { ended = true; });
    EXPECT_TRUE(runUntil([&] { return ended; }, timeoutMs));
    return *result;
}

void finish(Task<void> task, int timeoutMs = 5000)
{
    bool ended = false;
    Job::start(std::move(task), [&](std::exception_ptr) { ended = true; });
    EXPECT_TRUE(runUntil([&] { return ended; }, timeoutMs));
}

class PasteTest : public ::testing::Test {
protected:
    FakePlatform platform;
    FakePasteboard& board = platform.pasteboard;
    FakeKeyboard& keyboard = platform.keyboard;
};

} // namespace

TEST_F(PasteTest, PutLeavesOneMarkedItemAndKeepsWhatWasThere)
{
    board.contents = {richText};
    const Paste::Kept kept = Paste::put(QStringLiteral("Grüße"));
    EXPECT_EQ(kept.items, QList<Item>{richText});
    EXPECT_EQ(kept.changeCount, board.count);
    ASSERT_EQ(board.contents.size(), 1);
    EXPECT_EQ(board.contents[0], (Item{{text, QStringLiteral("Grüße").toUtf8()}, {marker, QByteArray()}}));
    EXPECT_TRUE(board.contents[0][1].second.isEmpty());
}

// What the paste key pastes and what the pasteboard holds 0.5 s later, for what it held before and
// what another application wrote meanwhile: the answer is always what gets pasted, and the newest
// contents that are not ours come back.
TEST_F(PasteTest, PressPastesTheAnswerAndRestoresTheNewestContents)
{
    const Item foreign = {{text, QByteArrayLiteral("copied by the user")}};
    const Item answer = {{text, QByteArrayLiteral("answer")}, {marker, QByteArray()}};
    enum class Copy { none, beforeTheKey, afterTheKey };
    struct Case {
        const char* name;
        QList<Item> before;
        Copy copy;
        QList<Item> after;
        int writes; // ours: the answer, again when it was replaced, and the restore
    };
    const QList<Case> cases = {
        {"empty", {}, Copy::none, {}, 2},
        {"several types", {richText}, Copy::none, {richText}, 2},
        {"several items", {richText, imageOnly}, Copy::none, {richText, imageOnly}, 2},
        {"image only", {imageOnly}, Copy::none, {imageOnly}, 2},
        {"copied after the key", {richText}, Copy::afterTheKey, {foreign}, 1},
        {"copied before the key", {richText}, Copy::beforeTheKey, {foreign}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.contents = c.before;
        keyboard.chords.clear();
        QList<Item> pasted;
        keyboard.onChord = [&](const Chord&) {
            pasted = board.contents;
            if (c.copy == Copy::afterTheKey)
                QTimer::singleShot(200, [&] { board.foreignWrite({foreign}); });
        };
        const int writes = board.writes;
        Paste::Kept kept = Paste::put(QStringLiteral("answer"));
        if (c.copy == Copy::beforeTheKey)
            board.foreignWrite({foreign});
        finish(Paste::press(std::move(kept), false));
        EXPECT_EQ(keyboard.chords, (QList<Chord>{{55, U'v', Qt::ControlModifier}}));
        EXPECT_EQ(pasted, QList<Item>{answer});
        EXPECT_EQ(board.contents, c.after);
        EXPECT_EQ(board.writes, writes + c.writes);
    }
}

// An owner that stopped answering part-way: what was read is never written back as if it were
// all, and the pasteboard keeps the text that was put there rather than going empty.
TEST_F(PasteTest, ASnapshotCutShortIsNeverWrittenBack)
{
    const QList<Item> answer = {{{text, QByteArrayLiteral("answer")}, {marker, QByteArray()}}};
    board.contents = {richText};
    board.cutShort = true;
    Paste::Kept kept = Paste::put(QStringLiteral("answer"));
    EXPECT_TRUE(kept.partial);
    finish(Paste::press(std::move(kept), false));
    EXPECT_EQ(board.contents, answer);

    // The same for a copy: what the front application copied stays.
    const QList<Item> copied = {{{text, QByteArrayLiteral("selected")}}};
    board.contents = {richText};
    keyboard.onChord = [&](const Chord&) { QTimer::singleShot(50, [&] { board.foreignWrite(copied); }); };
    EXPECT_EQ(finish(Paste::copied()), QStringLiteral("selected"));
    EXPECT_EQ(board.contents, copied);
}

// A terminal of the xterm family pastes no clipboard by default: the answer goes to the primary
// selection as well, Shift+Insert pastes it, and both selections are put back.
TEST_F(PasteTest, XtermFamilyPastesThePrimarySelectionAndBothComeBack)
{
    const Item selected = {{text, QByteArrayLiteral("selected in the terminal")}};
    struct Case {
        const char* front;
        bool primary;
    };
    // What the terminal pasted: the primary selection when its key comes.
    QList<Item> pasted;
    auto arm = [&](const char* front) {
        platform.workspace.frontApp = platform::Workspace::Application{42, QString::fromLatin1(front)};
        board.contents = {richText};
        board.selection = {selected};
        keyboard.chords.clear();
        keyboard.presses.clear();
        pasted.clear();
        keyboard.onPress = [&](int, Qt::KeyboardModifiers) { pasted = board.selection; };
    };
    const Case cases[] = {{"XTerm", true}, {"UXTerm", true}, {"URxvt", true}, {"Sakura", false}, {"gedit", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.front);
        arm(c.front);
        finish(Paste::press(Paste::put(QStringLiteral("answer")), false));
        if (c.primary) {
            EXPECT_TRUE(keyboard.chords.isEmpty()) << "Ctrl+V reaches the shell as ^V";
            EXPECT_EQ(keyboard.presses, (QList<QPair<int, Qt::KeyboardModifiers>>{{Qt::Key_Insert, Qt::ShiftModifier}}));
            ASSERT_EQ(pasted.size(), 1);
            EXPECT_EQ(pasted[0].value(0), (Paste::Item::value_type{text, QByteArrayLiteral("answer")}));
        } else {
            EXPECT_EQ(keyboard.chords.size(), 1);
            EXPECT_TRUE(keyboard.presses.isEmpty());
        }
        EXPECT_EQ(board.contents, QList<Item>{richText});
        EXPECT_EQ(board.selection, QList<Item>{selected});
    }
    // The user selects something else meanwhile: that selection stays.
    arm("XTerm");
    keyboard.onPress = [&](int, Qt::KeyboardModifiers) {
        QTimer::singleShot(100, [&] {
            board.selection = {{{text, QByteArrayLiteral("new")}}};
            ++board.selectionCount;
        });
    };
    finish(Paste::press(Paste::put(QStringLiteral("answer")), false));
    EXPECT_EQ(board.selection, (QList<Item>{{{text, QByteArrayLiteral("new")}}}));

    // The user copies something else during the settle: the paste key still pastes the answer,
    // through the same key (Ctrl+V would reach the shell as ^V), and the copy comes back after.
    const Item copied = {{text, QByteArrayLiteral("copied during the settle")}};
    arm("XTerm");
    Paste::Kept kept = Paste::put(QStringLiteral("answer"));
    QTimer::singleShot(50, [&] { board.foreignWrite({copied}); });
    finish(Paste::press(std::move(kept), true));
    EXPECT_TRUE(keyboard.chords.isEmpty()) << "Ctrl+V reaches the shell as ^V";
    EXPECT_EQ(keyboard.presses, (QList<QPair<int, Qt::KeyboardModifiers>>{{Qt::Key_Insert, Qt::ShiftModifier}}));
    ASSERT_EQ(pasted.size(), 1);
    EXPECT_EQ(pasted[0].value(0), (Paste::Item::value_type{text, QByteArrayLiteral("answer")}));
    EXPECT_EQ(board.contents, QList<Item>{copied});
    EXPECT_EQ(board.selection, QList<Item>{selected});
}

TEST_F(PasteTest, PressTypesAtOnceOrAfterTheSettle)
{
    for (bool settles : {false, true}) {
        SCOPED_TRACE(settles);
        keyboard.chords.clear();
        QElapsedTimer clock;
        qint64 typedAt = -1;
        keyboard.onChord = [&](const Chord&) { typedAt = clock.elapsed(); };
        clock.start();
        bool ended = false;
        Job::start(Paste::press(Paste::put(QStringLiteral("a")), settles), [&](std::exception_ptr) { ended = true; });
        EXPECT_EQ(keyboard.chords.size(), settles ? 0 : 1) << "typed before the first suspension unless it settles";
        ASSERT_TRUE(runUntil([&] { return ended; }));
        EXPECT_GE(typedAt, settles ? 110 : 0);
        EXPECT_GE(clock.elapsed(), settles ? 600 : 490);
    }
}

TEST_F(PasteTest, CancelledPressStillPastesAndRestores)
{
    board.contents = {richText};
    Job job = Job::start(Paste::press(Paste::put(QStringLiteral("answer")), true));
    QElapsedTimer clock;
    clock.start();
    job.cancel();
    // The answer stays for the target to fetch: the cancel shortens no wait.
    ASSERT_TRUE(runUntil([&] { return !keyboard.chords.isEmpty(); }, 2000));
    EXPECT_NE(board.contents, QList<Item>{richText});
    ASSERT_TRUE(runUntil([&] { return !job.running(); }, 2000));
    EXPECT_GE(clock.elapsed(), 550);
    EXPECT_EQ(keyboard.chords.size(), 1);
    EXPECT_EQ(board.contents, QList<Item>{richText});
}

// What the front application does with Command-C, what `copied()` returns, and what it leaves.
TEST_F(PasteTest, CopiedReturnsTheCopyAndPutsTheUserContentsBack)
{
    struct Case {
        const char* name;
        std::optional<QList<Item>> copies; // none: nothing selected, the pasteboard never changes
        std::optional<QString> result;
    };
    const QList<Case> cases = {
        {"selection", QList<Item>{{{text, QByteArrayLiteral("selected")}}}, QStringLiteral("selected")},
        {"empty string", QList<Item>{{{text, QByteArray()}}}, QString()},
        {"image only", QList<Item>{imageOnly}, std::nullopt},
        {"no selection", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.contents = {richText};
        keyboard.chords.clear();
        keyboard.onChord = [&](const Chord&) {
            if (c.copies)
                QTimer::singleShot(50, [&] { board.foreignWrite(*c.copies); });
        };
        const int writes = board.writes;
        QElapsedTimer clock;
        clock.start();
        const std::optional<QString> result = finish(Paste::copied());
        EXPECT_EQ(keyboard.chords, (QList<Chord>{{54, U'c', Qt::ControlModifier}}));
        EXPECT_EQ(result, c.result);
        EXPECT_GE(clock.elapsed(), c.result ? 0 : 390) << "waits out the 0.4 s";
        EXPECT_EQ(board.contents, QList<Item>{richText});
        // Nothing changed: the user's contents are not even rewritten.
        EXPECT_EQ(board.writes, writes + (c.copies ? 1 : 0));
    }
}

TEST_F(PasteTest, LetGoWaitsUpToASecondForModifiers)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(finish(Paste::letGo()));
    EXPECT_LT(clock.elapsed(), 50);

    keyboard.modifiers = Qt::ShiftModifier;
    clock.restart();
    EXPECT_FALSE(finish(Paste::letGo()));
    EXPECT_GE(clock.elapsed(), 990);

    keyboard.modifiers = Qt::ControlModifier | Qt::AltModifier;
    QTimer::singleShot(300, [&] { keyboard.modifiers = {}; });
    clock.restart();
    EXPECT_TRUE(finish(Paste::letGo()));
    EXPECT_LT(clock.elapsed(), 900);
}

// After a hot key the grab holds the keyboard until its own key comes up, not only its modifiers.
TEST_F(PasteTest, LetGoAlsoWaitsForTheHotKeysOwnKey)
{
    HotKey::setLastPressed(HotKey::firstCandidate());
    keyboard.down = {Qt::Key_Space};
    QTimer::singleShot(300, [&] { keyboard.down.clear(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(finish(Paste::letGo()));
    EXPECT_GE(clock.elapsed(), 290);

    keyboard.down = {Qt::Key_Space};
    clock.restart();
    EXPECT_FALSE(finish(Paste::letGo())) << "still down after the second";
    EXPECT_GE(clock.elapsed(), 990);

    // Another key down is none of the hot key's business.
    keyboard.down = {Qt::Key_A};
    clock.restart();
    EXPECT_TRUE(finish(Paste::letGo()));
    EXPECT_LT(clock.elapsed(), 50);
    HotKey::setLastPressed(std::nullopt);
}

TEST_F(PasteTest, EmptyRowsTypesControlEThenControlUPerRow)
{
    finish(Paste::emptyRows(0));
    EXPECT_TRUE(keyboard.chords.isEmpty());
    finish(Paste::emptyRows(2));
    const Chord e{26, U'e', Qt::MetaModifier}, u{30, U'u', Qt::MetaModifier};
    EXPECT_EQ(keyboard.chords, (QList<Chord>{e, u, e, u}));
}

TEST_F(PasteTest, ChordWithoutAKeyInTheLayoutAsksForASpareKey)
{
    keyboard.layout.remove(U'v');
    Paste::chord(QLatin1Char('v'), Qt::ControlModifier);
    EXPECT_EQ(keyboard.chords, (QList<Chord>{{std::nullopt, U'v', Qt::ControlModifier}}));
}

TEST_F(PasteTest, OpenPermissionPromptsAndOpensTheSettingsEvenWhenGranted)
{
    for (bool granted : {false, true}) {
        platform.permission.granted = granted;
        platform.permission.checks.clear();
        platform.permission.settingsOpened = 0;
        Paste::openPermission();
        EXPECT_EQ(platform.permission.checks, QList<bool>{true});
        EXPECT_EQ(platform.permission.settingsOpened, 1);
    }
}
