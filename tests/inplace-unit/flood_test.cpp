// Floods of one-character pieces into the compose box and the result panel: the answer keeps
// streaming into the view while the app serves the user's keys, a close stops the answer before
// anything is handed over, and a flood that runs to its end gives the exact answer.

#include "World.h"

#include <QKeyEvent>
#include <QTimer>

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr int floodSize = 100000;

// The pieces cycle through letters, non-Latin characters and JSON escapes, so that their order
// shows in the answer.
const std::vector<std::pair<std::string, QString>> alphabet = {
    {"a", "a"}, {"é", "é"}, {"\\n", "\n"}, {"ж", "ж"}, {"\\\"", "\""}, {"語", "語"}, {" ", " "}, {"\\u00fc", "ü"},
};

std::string lines(int pieces)
{
    std::string lines;
    for (int i = 0; i < pieces; ++i)
        lines += RelayStandIn::data(R"({"text":")" + alphabet[i % alphabet.size()].first + R"("})");
    return lines;
}

// A relay faster than the app: the whole stream goes out at once, one line per piece.
Answer flood(int pieces)
{
    Answer answer;
    answer.contentType = "text/event-stream";
    answer.steps = {{lines(pieces) + RelayStandIn::data(R"({"done":true})")}};
    return answer;
}

// The same without end: the pieces keep coming as fast as the app takes them.
Answer endless()
{
    Answer answer = flood(0);
    answer.steps = {{lines(1000)}};
    answer.end = RelayStandIn::End::endless;
    return answer;
}

struct Case {
    const char* name;
    Answer answer;
};
const Case floods[] = {{"a flood that ends", flood(floodSize)}, {"a flood without end", endless()}};

QString floodText(int pieces)
{
    QString text;
    for (int i = 0; i < pieces; ++i)
        text += alphabet[i % alphabet.size()].second;
    return text;
}

class Flood : public World {
public:
    explicit Flood(const Answer& answer = flood(floodSize))
    {
        relay.setRecording(false);
        relay.answer("/v1/write", answer);
        fake.pasteboard.contents = {{{"text/plain", "kept by the user"}}};
    }
    // Escape as the user types it while the answer streams in: once some has come and more
    // follows, queued behind whatever the app is busy with. Notes how much had come in then, and
    // how many times the view was told of a grown answer before the key closed the panel.
    template <class Model>
    void escapeWhileStreaming(QWindow& panel, Model& model)
    {
        QObject::connect(&model, &Model::answerChanged, &panel, [this, &panel, &model] {
            if (atEscape >= 0 && panel.isVisible() && !model.answer().isEmpty())
                ++framesAfterEscape;
        });
        auto* ticks = new QTimer(&panel);
        QObject::connect(ticks, &QTimer::timeout, [this, ticks, &panel, &model, before = qsizetype(0)]() mutable {
            const qsizetype now = model.answer().size();
            if (before == 0 || now <= before) {
                before = now;
                return;
            }
            ticks->deleteLater();
            ticks->stop();
            atEscape = now;
            QCoreApplication::postEvent(&panel, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b"));
        });
        ticks->start(0);
    }
    // Escape queued the first time the view is told of an answer.
    template <class Model>
    void escapeOnFirstPiece(QWindow& panel, Model& model)
    {
        QObject::connect(&model, &Model::answerChanged, &panel, [this, &panel, &model] {
            if (atEscape >= 0 || model.answer().isEmpty())
                return;
            atEscape = model.answer().size();
            QCoreApplication::postEvent(&panel, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b"));
        });
    }
    // What the view showed of the answer, one sample per turn of the event loop, until `until`
    // holds.
    QStringList watch(const std::function<QString()>& shown, const std::function<bool()>& until)
    {
        QStringList seen;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { seen << shown(); });
        sampler.start(0);
        EXPECT_TRUE(runUntil(until, 300000));
        return seen;
    }
    // Some sample showed part of the answer: something, and not yet what it showed at the end.
    static bool partial(const QStringList& seen, const QString& end)
    {
        return std::any_of(seen.begin(), seen.end(), [&](const QString& s) { return !s.isEmpty() && s != end; });
    }
    QString viewText(Panel& panel, const char* name)
    {
        QQuickItem* root = panel.rootObject();
        QQuickItem* item = root ? root->findChild<QQuickItem*>(name) : nullptr;
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }

    qsizetype atEscape = -1;
    int framesAfterEscape = 0;
};

} // namespace

TEST(Flood, EscapeInTheComposeBoxStopsTheStreamAndPastesNothing)
{
    for (const Case& c : floods) {
        SCOPED_TRACE(c.name);
        Flood t(c.answer);
        t.box.open();
        Panel& panel = t.box.panel();
        ASSERT_TRUE(runUntil([&] { return panel.isVisible(); }, 5000));
        t.box.setText("Hallo");
        t.escapeWhileStreaming(panel, t.box);
        t.box.send(Service::Action::translate);
        ASSERT_TRUE(runUntil([&] { return !t.box.visible(); }, 300000));

        // Served while the answer was still coming in, not after it: within a frame or two.
        EXPECT_GT(t.atEscape, 0);
        EXPECT_LT(t.atEscape, floodSize / 2);
        EXPECT_LE(t.framesAfterEscape, 2);
        // Pieces still on their way change nothing, and nothing is handed over.
        runUntil([] { return false; }, 1000);
        EXPECT_TRUE(t.fake.keyboard.chords.isEmpty());
        EXPECT_EQ(t.fake.pasteboard.string(), "kept by the user");
        EXPECT_FALSE(t.box.lastAnswer());
        EXPECT_EQ(t.box.phase().kind, Box::Phase::compose);
        EXPECT_TRUE(t.box.answer().isEmpty());
        EXPECT_EQ(t.box.text(), "Hallo");
    }
}

TEST(Flood, EscapeInTheResultPanelStopsTheStreamAndWritesNothingBack)
{
    for (const Case& c : floods) {
        SCOPED_TRACE(c.name);
        Flood t(c.answer);
        int cancels = 0, replaces = 0;
        t.shown().show("Hallo Welt", false, InPlace::noLimit, [&] { ++cancels; },
            [&](const QString&, Service::Action, bool) { ++replaces; });
        Panel& panel = t.shown().panel();
        t.escapeWhileStreaming(panel, t.shown());
        ASSERT_TRUE(runUntil([&] { return !panel.isVisible(); }, 300000));

        EXPECT_GT(t.atEscape, 0);
        EXPECT_LT(t.atEscape, floodSize / 2);
        EXPECT_LE(t.framesAfterEscape, 2);
        EXPECT_FALSE(t.shown().isOpen());
        const QString left = t.shown().answer();
        runUntil([] { return false; }, 1000);
        EXPECT_EQ(t.shown().answer(), left) << "a piece arrived after the close";
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(replaces, 0);
        EXPECT_FALSE(t.box.lastAnswer());
        EXPECT_EQ(t.shown().phase().kind, Shown::Phase::answering);
    }
}

// Escape queued as the first piece shows, while the rest and the end of the answer are already
// in the same read: the key is served before the answer is handed over.
TEST(Flood, EscapeQueuedAsTheAnswerEndsIsServedBeforeTheHandOver)
{
    {
        SCOPED_TRACE("compose box");
        Flood t(flood(3));
        t.box.open();
        ASSERT_TRUE(runUntil([&] { return t.box.panel().isVisible(); }, 5000));
        t.escapeOnFirstPiece(t.box.panel(), t.box);
        t.box.setText("Hallo");
        t.box.send(Service::Action::translate);
        ASSERT_TRUE(runUntil([&] { return !t.box.visible(); }, 10000));
        runUntil([] { return false; }, 500);
        EXPECT_TRUE(t.fake.keyboard.chords.isEmpty());
        EXPECT_EQ(t.fake.pasteboard.string(), "kept by the user");
        EXPECT_FALSE(t.box.lastAnswer());
        EXPECT_EQ(t.box.phase().kind, Box::Phase::compose);
    }
    {
        SCOPED_TRACE("result panel");
        Flood t(flood(3));
        int replaces = 0;
        t.escapeOnFirstPiece(t.shown().panel(), t.shown());
        t.shown().show("Hallo Welt", false, InPlace::noLimit, nullptr,
            [&](const QString&, Service::Action, bool) { ++replaces; });
        ASSERT_TRUE(runUntil([&] { return !t.shown().panel().isVisible(); }, 10000));
        runUntil([] { return false; }, 500);
        EXPECT_EQ(t.shown().phase().kind, Shown::Phase::answering);
        EXPECT_FALSE(t.box.lastAnswer());
        EXPECT_EQ(replaces, 0);
    }
}

// Uninterrupted, the answer grows in the view as it arrives and ends as the exact concatenation.
TEST(Flood, AFloodRunToItsEndStreamsIntoTheViewAndCompletesExactly)
{
    const QString whole = floodText(floodSize);
    {
        SCOPED_TRACE("compose box");
        Flood t;
        t.box.open();
        t.box.setText("Hallo");
        t.box.send(Service::Action::translate);
        // The box shows the answer's first lines, and its hunk line counts them all.
        const auto seen = t.watch([&] { return t.viewText(t.box.panel(), "hunk"); },
            [&] { return !t.fake.keyboard.chords.isEmpty(); });
        EXPECT_TRUE(Flood::partial(seen, t.box.hunk())) << "the view never showed part of the answer";
        EXPECT_TRUE(t.box.lastAnswer() == whole);
        EXPECT_EQ(t.fake.keyboard.chords.size(), 1);
        // The paste goes on after its key, until the user's clipboard is back: it must not
        // outlive this platform.
        EXPECT_TRUE(runUntil([&] { return t.fake.pasteboard.string() == "kept by the user"; }, 10000));
    }
    {
        SCOPED_TRACE("result panel");
        Flood t;
        t.shown().show("Hallo Welt", false, InPlace::noLimit, nullptr, nullptr);
        const auto seen = t.watch(
            [&] {
                // A short answer has a row of its own; a long one scrolls.
                QString shown = t.viewText(t.shown().panel(), "answer");
                if (shown.isEmpty())
                    shown = t.viewText(t.shown().panel(), "answerScrolled");
                return shown.isEmpty() ? QString() : QString::number(shown.size());
            },
            [&] { return t.shown().phase().kind == Shown::Phase::done; });
        EXPECT_TRUE(Flood::partial(seen, QString::number(whole.size()))) << "the view never showed part of the answer";
        EXPECT_TRUE(t.shown().answer() == whole);
        EXPECT_TRUE(t.box.lastAnswer() == whole);
        runUntil([] { return false; }, 100);
        EXPECT_TRUE(t.viewText(t.shown().panel(), "answerScrolled") == whole);
    }
}
