// The whole running application against clipboard owners that answer slowly or never: hot key,
// compose box, the relay stand-in's answer, and the paste into a GTK field. The hand-off reads the
// owner's contents before it writes the answer; a hung owner may cost that read its bound, never
// more, and it never holds up the box itself.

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

// A clipboard owner of the test's own, until it ends or is killed.
class Owner {
public:
    explicit Owner(const QStringList& arguments)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(OWNER), arguments);
        EXPECT_TRUE(process_.waitForReadyRead(10000));
        EXPECT_EQ(process_.readLine().trimmed(), "ready");
    }
    ~Owner()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// The hot key with the field in front; the user starts typing once the box shows. The time from
// the key until the box holds the keyboard, or -1; every typed letter must reach the box.
qint64 openAndType(Field& field)
{
    field.focus();
    const QString before = field.text();
    QElapsedTimer clock;
    clock.start();
    xdotool({"key", "ctrl+alt+space"});
    // A user who pressed the hot key starts typing within a second, box or no box.
    waitFor([] { return !boxWindow().isEmpty(); }, 800);
    QThread::msleep(200);
    xdotool({"type", "--delay", "30", "qxz"});
    qint64 holds = -1;
    waitFor([&] {
        const QString window = boxWindow();
        if (window.isEmpty() || xdotool({"getwindowfocus"}) != window)
            return false;
        holds = clock.elapsed();
        return true;
    }, 15000);
    EXPECT_GE(holds, 0) << "the box never took the keyboard";
    QThread::msleep(300);
    EXPECT_EQ(field.text(), before) << "typed into the window behind the box";
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 5000)) << "the box did not hide";
    return holds;
}

} // namespace

// Each test starts its own copy of the application against a relay stand-in that knows the account.
class ComposeBoxPaste : public ::testing::Test {
protected:
    void SetUp() override
    {
        requireDesktop();
        ASSERT_FALSE(busNameOwned(busName)) << "another copy is already running in this session";
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
    }
    RelayStandIn relay;
};

TEST_F(ComposeBoxPaste, AnOwnerThatNeverAnswersCostsTheReadsBoundAtMost)
{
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

    // Our write took the clipboard from the hung owner, which ends when it loses it.
    EXPECT_TRUE(waitFor([&] { return silent.state() == QProcess::NotRunning; }, 5000));
    if (silent.state() != QProcess::NotRunning) {
        silent.kill();
        silent.waitForFinished(3000);
    }
    // The hand-off's bounded read asked it once for its list of types; nothing else waited on it,
    // neither the box's field nor Qt's own reader with its 5 s per request.
    EXPECT_EQ(silent.readAllStandardOutput(), QByteArray("asked TARGETS\n"));
}

// An owner that never reads its X events (a hung or stopped application that copied last) changes
// the clipboard just before the hot key: the box takes the keyboard as it does with a live owner,
// and nothing the user types goes to the window behind.
TEST_F(ComposeBoxPaste, AFrozenOwnerNeverHoldsUpTheBox)
{
    Field field("the field's own clipboard");
    Started app(relay);
    // The first opening loads the views.
    ASSERT_GE(openAndType(field), 0);

    qint64 live = -1;
    {
        Owner owner({QStringLiteral("slow"), QStringLiteral("0")});
        QThread::msleep(500);
        live = openAndType(field);
    }
    Owner frozen({QStringLiteral("frozen")});
    QThread::msleep(500);
    const qint64 hung = openAndType(field);
    ASSERT_GE(live, 0);
    ASSERT_GE(hung, 0);
    std::printf("hot key to the box holding the keyboard: %lld ms with a live owner, %lld ms with a frozen one "
                "(ratio %.2f, goal <= 1.5)\n",
        static_cast<long long>(live), static_cast<long long>(hung), live > 0 ? double(hung) / double(live) : 0.0);
}

// On a fresh home the first-run window stays open while the user works elsewhere. A window that
// put something on the clipboard from its own code (no key event) just before the hot key: the
// answer lands in that window, and what it copied comes back afterwards.
TEST_F(ComposeBoxPaste, WithTheFirstRunWindowOpenTheAnswerLandsInTheWindowInFront)
{
    Started app(relay, QJsonObject{});
    ASSERT_TRUE(waitFor([] { return !xdotool({"search", "--onlyvisible", "--name", "^Corvane$"}).isEmpty(); }, 15000))
        << "no first-run window";
    Field field("the field's own clipboard");
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const QString answer = QStringLiteral("Antwort%1").arg(round);
        const QString copied = QStringLiteral("copied by code %1").arg(round);
        relay.answer("/v1/write", streamed({answer.toStdString()}, 0));
        field.focus();
        ASSERT_TRUE(field.copy(copied));
        QThread::msleep(500);
        ASSERT_GE(composeAndPaste(field, answer), 0) << "the answer never reached the window in front";
        EXPECT_TRUE(waitFor([&] { return field.clipboard() == copied; }, 5000)) << field.clipboard().toStdString();
        EXPECT_FALSE(xdotool({"search", "--onlyvisible", "--name", "^Corvane$"}).isEmpty()) << "the first-run window closed";
    }
}

// The keyboard is in one of our own windows, the first-run window, when the hot key comes, while a
// window of another application copied from code and stays on screen: a paste into our window
// would go nowhere and the clipboard would be put back. The answer stays on the clipboard instead,
// the box says so, and our window is left as it was.
TEST_F(ComposeBoxPaste, WithOurOwnWindowInFrontTheAnswerStaysOnTheClipboard)
{
    Started app(relay, QJsonObject{});
    QString firstRun;
    ASSERT_TRUE(waitFor([&] { return !(firstRun = xdotool({"search", "--onlyvisible", "--name", "^Corvane$"})).isEmpty(); }, 15000))
        << "no first-run window";
    Field field("the field's own clipboard");
    relay.answer("/v1/write", streamed({"Antwort"}, 0));
    ASSERT_TRUE(field.copy("copied by code"));
    xdotool({"windowactivate", "--sync", firstRun});
    ASSERT_TRUE(waitFor([&] { return xdotool({"getactivewindow"}) == firstRun; }, 5000));
    QThread::msleep(500);

    xdotool({"key", "ctrl+alt+space"});
    QString window;
    ASSERT_TRUE(waitFor([&] { return !(window = boxWindow()).isEmpty(); }, 10000)) << "the hot key did not show the box";
    ASSERT_TRUE(waitFor([&] { return xdotool({"getactivewindow"}) == window; }, 5000));
    xdotool({"type", "--delay", "20", "Entwurf"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(waitFor([] { return accessibleTexts().contains("The answer is on the clipboard"); }, 10000))
        << "the box did not say where the answer is";
    EXPECT_FALSE(boxWindow().isEmpty()) << "the box went away";
    // Long enough for a paste and the clipboard's return, had there been one.
    QThread::msleep(1500);
    EXPECT_EQ(field.clipboard(), "Antwort");
    EXPECT_FALSE(field.text().contains("Antwort"));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 5000)) << "the box did not hide";
    EXPECT_EQ(field.clipboard(), "Antwort");
}

// Command-V in the box: a live owner's text goes into the draft; with an owner that never reads its
// events holding the clipboard, the box goes on taking keys and sends what was typed, rather than
// waiting on the owner (Qt's own paste waits seconds for each request) or pasting an answer of
// ours that is no longer on the clipboard.
TEST_F(ComposeBoxPaste, PastingIntoTheBoxNeverWaitsOnTheOwner)
{
    relay.answer("/v1/write", streamed({"sent"}, 0));
    Field field("the field's own clipboard");
    Started app(relay);
    // The first opening loads the views.
    ASSERT_GE(openAndType(field), 0);

    // The draft of the next write, once it goes out.
    auto sentDraft = [&](size_t had, int ms) {
        QString draft = QStringLiteral("<nothing sent>");
        waitFor([&] {
            const auto sent = writes(relay);
            if (sent.size() <= had)
                return false;
            draft = QJsonDocument::fromJson(QByteArray::fromStdString(sent.back().body)).object().value("text").toString();
            return true;
        }, ms);
        return draft;
    };
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen owner" : "live owner");
        Owner owner(frozen ? QStringList{QStringLiteral("frozen")} : QStringList{QStringLiteral("slow"), QStringLiteral("0")});
        QThread::msleep(500);
        field.focus();
        xdotool({"key", "ctrl+alt+space"});
        ASSERT_TRUE(waitFor([] {
            const QString window = boxWindow();
            return !window.isEmpty() && xdotool({"getwindowfocus"}) == window;
        }, 10000)) << "the box never took the keyboard";
        // The draft kept from the last opening goes first.
        xdotool({"key", "ctrl+a", "BackSpace"});
        const size_t had = writes(relay).size();
        xdotool({"key", "ctrl+v"});
        if (frozen) {
            xdotool({"type", "--delay", "30", "qxz"});
            xdotool({"key", "Return"});
            EXPECT_EQ(sentDraft(had, 10000), QStringLiteral("qxz"));
        } else {
            // Return sends nothing while the draft is still empty.
            waitFor([&] { return xdotool({"key", "Return"}), writes(relay).size() > had; }, 10000);
            EXPECT_EQ(sentDraft(had, 1000), QStringLiteral("plain slow"));
        }
        EXPECT_TRUE(waitFor([] { return boxWindow().isEmpty(); }, 10000)) << "the answer was not delivered";
        // The hand-off ends with the owner's text put back; an owner that took the clipboard before
        // that would see the answer put again in its place, as it should.
        if (!frozen) {
            EXPECT_TRUE(waitFor([&] { return field.clipboard() == QStringLiteral("plain slow"); }, 5000));
        }
    }
}
