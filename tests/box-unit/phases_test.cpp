#include "BoxProbe.h"
#include "FakePlatform.h"
#include "RelayStandIn.h"
#include "Relay.h"
#include "Settings.h"

#include <QWindow>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Kind = Box::Phase::Kind;
using Answer = RelayStandIn::Answer;

namespace {

// Each piece becomes one event and a done event ends the stream, so {"Hello", " world"} gives
// three steps. The gap goes on every step, the last included. Pieces are put into the JSON
// unescaped, so one with a quote or a backslash has to come escaped already.
Answer streamed(std::vector<std::string> pieces, std::chrono::milliseconds gap = {})
{
    Answer answer;
    answer.contentType = "text/event-stream";
    for (const std::string& piece : pieces)
        answer.steps.push_back({RelayStandIn::data(R"({"text":")" + piece + R"("})"), gap});
    answer.steps.push_back({RelayStandIn::data(R"({"done":true})"), gap});
    return answer;
}

class BoxPhases : public ::testing::Test {
protected:
    BoxPhases()
    {
        // The panel draws without a GPU in the offscreen platform.
        qputenv("QT_QUICK_BACKEND", "software");
        // This body runs after the members below are built, so service and box are constructed
        // before the URL, the status answer and the pasteboard text are set. All three are in
        // place before a test body starts.
        fake.bundle.infoValues.insert("RelayURL", relay.url());
        relay.answer("/v1/status", Answer{.status = 200, .body = R"({"id":"A1"})"});
        fake.pasteboard.contents = {{{"text/plain", "kept by the user"}}};
    }
    bool settled(Kind kind) { return runUntil([&] { return box.phase().kind == kind; }, 10000); }
    // Overwrites its result on each match, so the last write in the log wins. With no write at all
    // it returns a default-constructed Request.
    RelayStandIn::Request lastWrite() const
    {
        RelayStandIn::Request out;
        for (const auto& r : relay.requests())
            if (r.path == "/v1/write")
                out = r;
        return out;
    }
    std::size_t writes() const
    {
        std::size_t n = 0;
        for (const auto& r : relay.requests())
            n += r.path == "/v1/write";
        return n;
    }

    // Members are destroyed in reverse order, so the box goes before the service it was built on,
    // and the relay goes last.
    RelayStandIn relay;
    FakePlatform fake;
    Service service;
    Box box{service};
};

} // namespace

TEST_F(BoxPhases, WithoutPermissionTheAnswerStaysOnThePasteboard)
{
    relay.answer("/v1/write", streamed({"Hello", " world"}));
    fake.defaults.values.insert("target", "de");
    box.setText("Hallo Welt");
    box.send(Service::Action::translate);
    // Checked without waiting: send changes the phase before it returns.
    EXPECT_EQ(box.phase().kind, Kind::answering);
    ASSERT_TRUE(settled(Kind::copied));

    EXPECT_EQ(box.answer(), "Hello world");
    EXPECT_EQ(box.lastAnswer(), "Hello world");
    EXPECT_EQ(fake.pasteboard.string(), "Hello world");
    EXPECT_TRUE(fake.keyboard.chords.isEmpty());
    EXPECT_EQ(fake.announcer.spoken.last(), qtTrId("box.copied"));
    const auto request = lastWrite();
    EXPECT_NE(request.body.find(R"("to":"de")"), std::string::npos) << request.body;

    // Nothing comes back later: the user's contents were dropped on purpose.
    runUntil([] { return false; }, 800);
    EXPECT_EQ(fake.pasteboard.string(), "Hello world");
    // The draft went out through the pasteboard, so the next opening starts empty.
    box.open();
    EXPECT_EQ(box.phase().kind, Kind::compose);
    EXPECT_TRUE(box.text().isEmpty());
    EXPECT_TRUE(box.answer().isEmpty());
    box.close();
}

TEST_F(BoxPhases, WithPermissionTheAnswerIsPastedAndTheClipboardComesBack)
{
    fake.permission.granted = true;
    relay.answer("/v1/write", streamed({"Good", " morning"}));
    box.open();
    box.setText("Guten Morgen");
    box.send(Service::Action::improve);
    // The chord marks the paste, so by then the box must already be hidden and its draft gone. The
    // clipboard is waited for separately below, as the user's text may come back only afterwards.
    ASSERT_TRUE(runUntil([&] { return !fake.keyboard.chords.isEmpty(); }, 10000));
    EXPECT_FALSE(box.visible());
    EXPECT_TRUE(box.text().isEmpty());
    EXPECT_EQ(fake.keyboard.chords.first().letter, U'v');
    EXPECT_EQ(fake.keyboard.chords.first().modifier, Qt::ControlModifier);
    EXPECT_EQ(box.lastAnswer(), "Good morning");
    EXPECT_NE(lastWrite().body.find(R"("action":"improve")"), std::string::npos);
    ASSERT_TRUE(runUntil([&] { return fake.pasteboard.string() == "kept by the user"; }, 5000));
    // The phase stays until the next opening resets it.
    EXPECT_EQ(box.phase().kind, Kind::answering);
}

// The keyboard was in another window of ours when the box opened (the first-run window, say): no
// field of the user's waits there, so the answer stays on the clipboard and the box says so, with
// no offer to grant a permission that is there. A window of another application gets the paste.
TEST_F(BoxPhases, WithOurOwnWindowInFrontTheAnswerStaysOnThePasteboard)
{
    fake.permission.granted = true;
    QWindow own;
    own.show();
    const struct {
        const char* name;
        quint64 focused;
        bool pasted;
    } cases[] = {
        {"our own window", quint64(own.winId()), false},
        {"another application's window", 0x3a00007, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows share one box and one fake. A chord left from an earlier row would end the
        // wait for the paste at once, and old pasteboard text could pass for a restored one.
        fake.keyboard.chords.clear();
        fake.pasteboard.contents = {{{"text/plain", "kept by the user"}}};
        fake.workspace.focused = c.focused;
        relay.answer("/v1/write", streamed({"Good", " morning"}));
        box.open();
        box.setText("Guten Morgen");
        box.send(Service::Action::translate);
        if (c.pasted) {
            ASSERT_TRUE(runUntil([&] { return !fake.keyboard.chords.isEmpty(); }, 10000));
            EXPECT_TRUE(runUntil([&] { return fake.pasteboard.string() == "kept by the user"; }, 5000));
            continue;
        }
        ASSERT_TRUE(settled(Kind::copied));
        EXPECT_TRUE(box.visible());
        EXPECT_EQ(fake.pasteboard.string(), "Good morning");
        EXPECT_EQ(fake.announcer.spoken.last(), qtTrId("box.copied"));
        // Permission is there, so the copied phase comes from the focused window alone.
        EXPECT_TRUE(box.pasteAllowed());
        // Return asks for no permission; the answer stays where it is.
        const int asked = fake.permission.settingsOpened;
        EXPECT_TRUE(box.key({Qt::Key_Return, {}, "\r"}));
        EXPECT_EQ(fake.permission.settingsOpened, asked);
        runUntil([] { return false; }, 500);
        EXPECT_TRUE(fake.keyboard.chords.isEmpty());
        EXPECT_EQ(fake.pasteboard.string(), "Good morning");
        box.close();
    }
}

TEST_F(BoxPhases, ARefusalFailsWithItsMessageAndGivesTheFieldBack)
{
    relay.answer("/v1/write", Answer{.status = 413, .body = R"({"error":"long","max":4000})"});
    box.setText("Zu lang");
    const int focus = box.focus();
    box.send(Service::Action::translate);
    ASSERT_TRUE(settled(Kind::failed));
    // The limit in the message is the max from the reply's body, 4000, passed through grouped.
    EXPECT_EQ(box.message(), Links::format(qtTrId("box.tooLong"), grouped(4000)));
    EXPECT_TRUE(box.answer().isEmpty());
    EXPECT_EQ(box.text(), "Zu lang");
    EXPECT_GT(box.focus(), focus);
    EXPECT_EQ(fake.announcer.spoken.last(), box.message());

    // Another Return tries again.
    relay.answer("/v1/write", streamed({"ok"}));
    EXPECT_TRUE(box.key({Qt::Key_Return, {}, "\r"}));
    EXPECT_EQ(box.phase().kind, Kind::answering);
    ASSERT_TRUE(settled(Kind::copied));
}

TEST_F(BoxPhases, ClosingDuringASendDropsItsAnswer)
{
    relay.answer("/v1/write", streamed({"first", "second", "third"}, std::chrono::milliseconds(150)));
    box.open();
    box.setText("Hallo");
    box.send(Service::Action::translate);
    // Closing has to land in mid-stream, so this waits for the first text to arrive. Four steps
    // 150 ms apart make about 600 ms, and the wait of 800 below outlasts whatever is left of them.
    ASSERT_TRUE(runUntil([&] { return !box.answer().isEmpty(); }, 10000));
    box.close();
    EXPECT_EQ(box.phase().kind, Kind::compose);
    EXPECT_TRUE(box.answer().isEmpty());
    EXPECT_EQ(box.text(), "Hallo");
    runUntil([] { return false; }, 800);
    EXPECT_EQ(box.phase().kind, Kind::compose);
    EXPECT_TRUE(box.answer().isEmpty());
    EXPECT_FALSE(box.lastAnswer());
    EXPECT_EQ(fake.pasteboard.string(), "kept by the user");
}

TEST_F(BoxPhases, SendingWhileAnsweringOrCopiedStartsNothing)
{
    box.setText("Hallo");
    for (Kind kind : {Kind::answering, Kind::copied}) {
        // The phase is set directly, with no request behind it, so only send's own handling of the
        // phase is tested. A write from either round would show in the count after the loop.
        BoxProbe::setPhase(box, Box::Phase{kind});
        box.send(Service::Action::translate);
        EXPECT_EQ(box.phase().kind, kind);
    }
    runUntil([] { return false; }, 200);
    EXPECT_EQ(writes(), 0u);
}

TEST_F(BoxPhases, OpeningRefreshesAStaleStatusOnly)
{
    auto statuses = [&] {
        std::size_t n = 0;
        for (const auto& r : relay.requests())
            n += r.path == "/v1/status";
        return n;
    };
    box.open();
    // The status must have arrived before the second opening; otherwise there would be no fresh
    // one to reuse, and the count of one would prove nothing.
    ASSERT_TRUE(runUntil([&] { return service.status().has_value(); }, 10000));
    EXPECT_EQ(statuses(), 1u);
    box.close();
    box.open();
    runUntil([] { return false; }, 300);
    EXPECT_EQ(statuses(), 1u);
    box.close();
}
