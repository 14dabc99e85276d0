/*
 * Walks one compose box through its phases and takes a picture of each, once per colour scheme.
 * The bool parameter sets the desktop's scheme for the application and the suffix of the file
 * names. What the relay is told to answer before each Return decides the phase that follows. The
 * steps depend on their order, since the draft is typed once and sent three times.
 */
#include "Session.h"

using namespace corvane::test;
using namespace corvane::test::box;

namespace {

class Screenshots : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        requireDesktop();
        ASSERT_FALSE(busNameOwned(busName));
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
    }
    // Runs even when a failed ASSERT has left the test body early.
    void TearDown() override { setAccessibility(true); }
    QString suffix() const { return GetParam() ? "-dark" : "-light"; }
    bool open()
    {
        xdotool({"mousemove", "900", "500"});
        xdotool({"key", "ctrl+alt+space"});
        return waitFor([] { return !boxWindow().isEmpty(); }, 10000);
    }
    // The condition never holds, so this waits the full time.
    void settle(int ms = 700) { waitFor([] { return false; }, ms); }

    RelayStandIn relay;
};

} // namespace

// Each state of the box, drawn in the desktop's light or dark scheme, into <build>/artifacts.
TEST_P(Screenshots, EveryPhaseOfTheBox)
{
    Field field("x");
    Started app(relay, {{"firstRunSeen", true}, {"target", "en"}}, GetParam());
    ASSERT_TRUE(open());
    xdotool({"type", "--delay", "15", "Guten Morgen! Wie geht es dir heute?"});
    settle();
    shot("box-compose" + suffix());

    xdotool({"keydown", "ctrl"});
    settle(900);
    shot("box-armed" + suffix());
    // Still held, Ctrl would turn the later Return into ctrl+Return, which asks to improve instead
    // of translate.
    xdotool({"keyup", "ctrl"});
    settle(300);

    RelayStandIn::Answer slow;
    slow.contentType = "text/event-stream";
    // The text is due after 1500 ms: the shot at about 600 ms precedes it, the one at about 2400
    // ms follows it.
    slow.steps = {{RelayStandIn::data(R"({"text":"Good morning! How are"})"), std::chrono::milliseconds(1500)}};
    slow.end = RelayStandIn::End::stall;
    relay.answer("/v1/write", slow);
    xdotool({"key", "Return"});
    settle(600);
    shot("box-waiting" + suffix());
    settle(1800);
    shot("box-answering" + suffix());
    xdotool({"key", "Escape"});
    relay.release();
    ASSERT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 10000));

    relay.answer("/v1/write", RelayStandIn::Answer{.status = 413, .body = R"({"error":"long","max":4000})"});
    ASSERT_TRUE(open());
    // Nothing is typed here: Escape kept the draft, so Return sends it again.
    xdotool({"key", "Return"});
    settle(1500);
    shot("box-failed" + suffix());

    // Without the accessibility permission the answer stays on the clipboard.
    setAccessibility(false);
    relay.answer("/v1/write", streamed({"Good morning!", " How are you today?"}));
    xdotool({"key", "Return"});
    settle(2000);
    shot("box-copied" + suffix());
    setAccessibility(true);

    for (const char* name : {"compose", "armed", "answering", "failed", "copied"})
        EXPECT_TRUE(QFile::exists(artifacts() + "/box-" + name + suffix() + ".png")) << name;
}

INSTANTIATE_TEST_SUITE_P(Scheme, Screenshots, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? std::string("dark") : std::string("light"); });
