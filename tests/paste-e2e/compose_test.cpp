// The whole running application against a clipboard owner that never answers: hot key, compose
// box, the relay stand-in's answer, and the paste into a GTK field. The hand-off reads the owner's
// contents before it writes the answer; a hung owner may cost that read its bound, never more.

#include "../box-e2e/Session.h"

#include <cstdio>

using namespace corvane::test;
using namespace corvane::test::box;

namespace {

// The hot key, a draft, Return; the time from Return until `answer` is in the field.
qint64 composeAndPaste(Field& field, const QString& answer)
{
    field.focus();
    xdotool({"key", "ctrl+alt+space"});
    QString window;
    EXPECT_TRUE(waitFor([&] { return !(window = boxWindow()).isEmpty(); }, 10000)) << "the hot key did not show the box";
    EXPECT_TRUE(waitFor([&] { return xdotool({"getactivewindow"}) == window; }, 5000));
    xdotool({"type", "--delay", "20", "Entwurf"});
    QElapsedTimer clock;
    clock.start();
    xdotool({"key", "Return"});
    const bool landed = waitFor([&] { return field.text().contains(answer); }, 15000);
    const qint64 elapsed = clock.elapsed();
    EXPECT_TRUE(landed) << field.text().toStdString();
    EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 5000)) << "the box did not hide";
    return landed ? elapsed : -1;
}

} // namespace

TEST(ComposeBoxPaste, AnOwnerThatNeverAnswersCostsTheReadsBoundAtMost)
{
    requireDesktop();
    ASSERT_FALSE(busNameOwned(busName)) << "another copy is already running in this session";
    RelayStandIn relay;
    relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
    relay.answer("/v1/write", streamed({"warm"}, 0));
    Field field("the field's own clipboard");
    Started app(relay);

    // The same road with an owner that answers at once, after a first round that loads the box
    // and opens the relay connection: what the hung owner adds is the difference.
    ASSERT_GE(composeAndPaste(field, "warm"), 0);
    relay.answer("/v1/write", streamed({"first"}, 0));
    const qint64 answering = composeAndPaste(field, "first");
    ASSERT_GE(answering, 0);

    QProcess silent;
    silent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    silent.start(QStringLiteral(OWNER), {QStringLiteral("silent")});
    ASSERT_TRUE(silent.waitForReadyRead(10000));
    ASSERT_EQ(silent.readLine().trimmed(), "ready");
    relay.answer("/v1/write", streamed({"second"}, 0));
    const qint64 hung = composeAndPaste(field, "second");
    ASSERT_GE(hung, 0);
    std::printf("Return to pasted: %lld ms with an answering owner, %lld ms with a hung one (%+lld ms)\n",
        static_cast<long long>(answering), static_cast<long long>(hung), static_cast<long long>(hung - answering));
    // The read's own bound is about 0.5 s; reads through the toolkit waited 5 s for the owner. The
    // bound leaves room for a loaded machine.
    EXPECT_LT(hung, 3000);

    // Our write took the clipboard from the hung owner, which ends when it loses it.
    EXPECT_TRUE(waitFor([&] { return silent.state() == QProcess::NotRunning; }, 5000));
    if (silent.state() != QProcess::NotRunning) {
        silent.kill();
        silent.waitForFinished(3000);
    }
}
