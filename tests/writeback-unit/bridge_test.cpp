// The terminal bridge on the fake platform, with the real bridge folder, listener and sockets: the
// helper is played by a thread of the test that connects as the real one would.

#include "FakePlatform.h"
#include "IntegratedShell.h"
#include "TerminalBridge.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;
using Draft = TerminalBridge::Draft;
using Chord = FakeKeyboard::Chord;

namespace {

// A helper process as the bridge sees it: connects, sends one request, records every reply until
// the application closes, and answers "replace" with `answer` when one is given.
class Helper {
public:
    Helper(fs::path folder, TerminalWire::Request request, std::optional<std::string> answer = "applied")
    {
        thread_ = std::thread([this, folder, request, answer] {
            try {
                auto connection = TerminalWire::connect(folder);
                connection->timeout(10);
                connection->send(request);
                for (;;) {
                    TerminalWire::Reply reply = connection->receive<TerminalWire::Reply>();
                    {
                        std::lock_guard guard(lock_);
                        replies_.push_back(reply);
                    }
                    if (reply.status == "replace" && answer)
                        connection->send(TerminalWire::Reply(*answer));
                    // Reads on: the application closes after its last word.
                }
            } catch (...) {
            }
            done_ = true;
        });
    }
    ~Helper() { thread_.join(); }

    bool done() const { return done_; }
    // "cancel", "replace:<text>", ... in order.
    std::vector<std::string> replies() const
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        for (const auto& reply : replies_)
            out.push_back(reply.text ? reply.status + ":" + *reply.text : reply.status);
        return out;
    }

private:
    std::thread thread_;
    std::atomic<bool> done_ = false;
    mutable std::mutex lock_;
    std::vector<TerminalWire::Reply> replies_;
};

struct Outcome {
    bool done = false;
    std::shared_ptr<Draft> draft;
};

Task<void> captureInto(TerminalBridge* bridge, qint64 front, TerminalBridge::Element element, Outcome* out)
{
    out->draft = co_await bridge->capture(front, std::move(element));
    out->done = true;
}

Task<void> replaceInto(std::shared_ptr<Draft> draft, QString text, std::optional<bool>* out)
{
    *out = co_await draft->replace(std::move(text));
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        folder = fs::path(home.path().toStdString()) / "terminal";
        qputenv("CORVANE_BRIDGE_DIRECTORY", QByteArray::fromStdString(folder.string()));
        fake.workspace.frontApp = platform::Workspace::Application{terminal, QStringLiteral("xterm")};
        // The test process plays the shell: a child of a child of the terminal.
        fake.processes.parents[::getpid()] = 3001;
        fake.processes.parents[3001] = terminal;
        integratedShell(fake.processes, terminal, 3001);
        fake.keyboard.onChord = [this](const Chord& chord) {
            if (chord.letter == U'e' && onKeys)
                onKeys();
        };
    }
    void TearDown() override
    {
        // A draft still held keeps its helper waiting.
        outcome = {};
        helpers.clear();
    }

    std::optional<TerminalWire::Ticket> ticket() const { return TerminalWire::ticket(folder); }
    bool ticketFile() const { return fs::exists(folder / "pending"); }

    Helper& helper(std::string token, std::string text, std::string kind = "shell",
                   std::optional<std::string> answer = "applied")
    {
        helpers.push_back(std::make_unique<Helper>(folder, TerminalWire::Request{std::move(token), std::move(text),
                                                                                 std::move(kind)},
                                                   std::move(answer)));
        return *helpers.back();
    }

    void start(TerminalBridge::Element element = nullptr)
    {
        Job::start(captureInto(&bridge, terminal, std::move(element), &outcome));
    }

    // Starts a capture whose keys send a helper with the ticket's token and `text`.
    std::shared_ptr<Draft> accepted(std::string text)
    {
        onKeys = [this, text] { helper(ticket()->token, text); };
        start();
        EXPECT_TRUE(runUntil([&] { return outcome.done; }));
        return outcome.draft;
    }

    // The capture's wait for its helper; counts its expiries into `expired`.
    QTimer* deadline()
    {
        auto* timer = bridge.findChild<QTimer*>(QStringLiteral("captureDeadline"));
        if (timer && !watched) {
            QObject::connect(timer, &QTimer::timeout, [this] { ++expired; });
            watched = true;
        }
        return timer;
    }

    static constexpr qint64 terminal = 4000;
    int expired = 0;
    bool watched = false;
    QTemporaryDir home{QStringLiteral("/tmp/cvb-XXXXXX")};
    fs::path folder;
    FakePlatform fake;
    TerminalBridge bridge;
    Outcome outcome;
    std::function<void()> onKeys;
    std::vector<std::unique_ptr<Helper>> helpers;
};

} // namespace

// A wrong token is turned away with "cancel" while the capture keeps waiting; the right helper
// after it gets the draft accepted, white space and all. Keys, ticket and its mode as the helper
// expects them.
TEST_F(Bridge, WrongTokenThenRightOneIsAccepted)
{
    Helper* wrong = nullptr;
    std::optional<TerminalWire::Ticket> seen;
    struct stat mode {};
    onKeys = [&] {
        seen = ticket();
        ::stat((folder / "pending").c_str(), &mode);
        wrong = &helper("00000000-0000-0000-0000-000000000000", "ls");
    };
    const auto written = TerminalWire::now();
    start();

    ASSERT_TRUE(runUntil([&] { return wrong && wrong->done(); }));
    EXPECT_EQ(wrong->replies(), std::vector<std::string>{"cancel"});
    EXPECT_FALSE(outcome.done);
    EXPECT_TRUE(bridge.capturing());

    ASSERT_TRUE(seen);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(QString::fromStdString(seen->token))
                    .hasMatch())
        << seen->token;
    EXPECT_NEAR(TerminalWire::referenceSeconds(seen->expires) - TerminalWire::referenceSeconds(written), 3.0, 0.5);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);
    // Only the ticket itself: no temporary file left beside it.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"bridge.sock", "pending", "shells"}));

    const QList<Chord> keys = {{53, U'x', Qt::MetaModifier}, {26, U'e', Qt::MetaModifier}};
    EXPECT_EQ(fake.keyboard.chords, keys);

    helper(seen->token, "  git commit -m 'x'\n", "editor");
    ASSERT_TRUE(runUntil([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.draft);
    EXPECT_EQ(outcome.draft->text(), QStringLiteral("  git commit -m 'x'\n"));
    EXPECT_FALSE(ticketFile());
    EXPECT_FALSE(bridge.capturing());
}

// Each check of the request turns that helper away and leaves the capture open; once the fault is
// gone a helper is accepted before the deadline.
TEST_F(Bridge, RefusedHelpersKeepTheCaptureOpen)
{
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> mend;
        std::string kind = "shell";
    };
    const FakeElementRef term = fake.accessibility.make(QStringLiteral("term"), terminal);
    const FakeElementRef other = fake.accessibility.make(QStringLiteral("other"), 5000);
    const std::vector<Case> cases = {
        {"kind", [] {}, [] {}, "zsh"},
        // A shell of another terminal: its tree does not lead to this one.
        {"tree", [this] { fake.processes.parents[3001] = 1; }, [this] { fake.processes.parents[3001] = terminal; }},
        {"front", [this] { fake.workspace.frontApp->pid = 5000; }, [this] { fake.workspace.frontApp->pid = terminal; }},
        {"focus", [&] { fake.accessibility.focus(other); }, [&] { fake.accessibility.focus(term); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.accessibility.focus(term);
        outcome = {};
        helpers.clear();
        Helper* first = nullptr;
        onKeys = [&] {
            c.breakIt();
            first = &helper(ticket()->token, "echo hi", c.kind);
        };
        Job::start(captureInto(&bridge, terminal, term, &outcome));
        ASSERT_TRUE(runUntil([&] { return first && first->done(); }));
        EXPECT_EQ(first->replies(), std::vector<std::string>{"cancel"});
        EXPECT_FALSE(outcome.done);
        EXPECT_TRUE(ticketFile());

        c.mend();
        helper(ticket()->token, "echo hi");
        ASSERT_TRUE(runUntil([&] { return outcome.done; }));
        ASSERT_TRUE(outcome.draft);
        outcome.draft->cancel();
    }
}

// The text rules, on the trimmed draft.
TEST(DraftText, Rules)
{
    struct Case {
        QString text;
        bool accepted;
    };
    const QChar vt(0x0B), esc(0x1B), nel(0x85);
    const std::vector<Case> cases = {
        {"git status", true},
        {"", false},
        {" \t\n ", false},
        {QString(QChar(0x2028)) + QChar(0x3000), false},
        {"/help", false},
        {"   /help", false},
        {"\n!ls", false},
        {"ls /tmp", true},
        {"a ! b", true},
        {"see [Pasted text #1] here", false},
        {"[Image #12]", false},
        {"[ #3 ]", false},
        {"[Pasted]", false},
        {"[#x]", true}, // "#" without a digit
        {"issue #1 is fixed", true},
        {"#1 [note]", true},
        {"[pasted text]", true},
        {"[PASTED]", true},
        {"[Pasted", true},
        {"Pasted text #1]", true},
        {"[#" + QString(QChar(0x0663)) + "]", false}, // any decimal digit counts
        {"tab\tin the middle", true},
        {"line\nbreak\r\nand return", true},
        {"escape " + QString(esc) + "[0m", false},
        {QString(esc), false},
        {QString(vt) + "text" + vt, true},
        {"te" + QString(vt) + "xt", false},
        {QString(nel) + "text" + nel, true},
        {"te" + QString(nel) + "xt", false},
        {"nul " + QString(QChar(0)) + " x", false},
        {"del " + QString(QChar(0x7F)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalBridge::acceptable(c.text), c.accepted) << c.text.toStdString();
}

// A draft that the text rules refuse gets "cancel" and ends the capture at once.
TEST_F(Bridge, RefusedTextEndsTheCapture)
{
    Helper* refused = nullptr;
    onKeys = [&] {
        ASSERT_TRUE(deadline());
        refused = &helper(ticket()->token, "  /compact");
    };
    start();
    ASSERT_TRUE(runUntil([&] { return outcome.done; }));
    EXPECT_EQ(expired, 0) << "the capture ran to its deadline";
    EXPECT_FALSE(deadline()->isActive());
    EXPECT_FALSE(outcome.draft);
    EXPECT_FALSE(ticketFile());
    ASSERT_TRUE(runUntil([&] { return refused->done(); }));
    EXPECT_EQ(refused->replies(), std::vector<std::string>{"cancel"});
}

// No helper: nothing after the 2 s deadline, and the ticket is gone.
TEST_F(Bridge, DeadlineEndsACaptureWithoutAHelper)
{
    start();
    ASSERT_TRUE(runUntil([&] { return ticketFile(); }));
    ASSERT_TRUE(deadline());
    EXPECT_TRUE(deadline()->isActive());
    EXPECT_TRUE(deadline()->isSingleShot());
    EXPECT_EQ(deadline()->interval(), 2000);
    ASSERT_TRUE(runUntil([&] { return outcome.done; }, 10000));
    EXPECT_EQ(expired, 1);
    EXPECT_FALSE(outcome.draft);
    EXPECT_FALSE(ticketFile());
    // A helper that comes late finds the listener but no capture.
    Helper& late = helper("late", "ls");
    ASSERT_TRUE(runUntil([&] { return late.done(); }));
    EXPECT_EQ(late.replies(), std::vector<std::string>{"cancel"});
}

// A capture while one waits returns nothing at once and leaves the first one alone.
TEST_F(Bridge, SecondCaptureWhilePending)
{
    start();
    ASSERT_TRUE(runUntil([&] { return bridge.capturing(); }));
    const auto first = ticket();
    Outcome second;
    Job::start(captureInto(&bridge, terminal, nullptr, &second));
    ASSERT_TRUE(runUntil([&] { return second.done; }, 200));
    EXPECT_FALSE(second.draft);
    EXPECT_EQ(fake.keyboard.chords.size(), 2);
    ASSERT_TRUE(ticket());
    EXPECT_EQ(ticket()->token, first->token);

    helper(first->token, "ls");
    ASSERT_TRUE(runUntil([&] { return outcome.done; }));
    EXPECT_TRUE(outcome.draft);
}

// Modifiers held past 1 s: nothing, no ticket, no keys.
TEST_F(Bridge, HeldKeysStopTheCapture)
{
    fake.keyboard.modifiers = Qt::ControlModifier | Qt::AltModifier;
    start();
    QTimer* limit = QCoreApplication::instance()->findChild<QTimer*>(QStringLiteral("letGo"));
    ASSERT_TRUE(limit);
    EXPECT_TRUE(limit->isActive());
    EXPECT_TRUE(limit->isSingleShot());
    EXPECT_EQ(limit->interval(), 1000);
    bool ranOut = false;
    QObject::connect(limit, &QTimer::timeout, [&] { ranOut = true; });
    ASSERT_TRUE(runUntil([&] { return outcome.done; }, 10000));
    EXPECT_TRUE(ranOut);
    EXPECT_FALSE(outcome.draft);
    EXPECT_TRUE(fake.keyboard.chords.isEmpty());
    EXPECT_FALSE(ticketFile());
    EXPECT_FALSE(fs::exists(folder / "bridge.sock"));
}

// Focus that moves between the ticket and the keys: nothing, no keys, no ticket.
TEST_F(Bridge, FocusMovedBeforeTheKeys)
{
    // The terminal is in front at the check before the ticket and gone at the check before the keys.
    class Fickle final : public platform::Workspace {
    public:
        int asked = 0;
        std::optional<Application> front() override
        {
            return ++asked <= 1 ? std::optional<Application>(Application{terminal, QStringLiteral("xterm")}) : std::nullopt;
        }
        void activate() override {}
        bool open(const QUrl&) override { return false; }
        QList<Screen> screens() override { return {}; }
        QPointF mouseLocation() override { return {}; }
        bool reduceMotion() override { return false; }
    } fickle;
    platform::Workspace::install(&fickle);
    start();
    ASSERT_TRUE(runUntil([&] { return outcome.done; }));
    platform::Workspace::install(&fake.workspace);
    EXPECT_EQ(fickle.asked, 2);
    EXPECT_FALSE(outcome.draft);
    EXPECT_TRUE(fake.keyboard.chords.isEmpty());
    EXPECT_FALSE(ticketFile());
}

// Another running copy owns the bridge socket: the capture ends at once, removes "pending" and
// types nothing; the other copy's socket stays.
TEST_F(Bridge, AnotherCopyListening)
{
    TerminalWire::Listener other(folder, [](TerminalWire::Request, std::shared_ptr<TerminalWire::Connection>) {});
    { std::ofstream(folder / "pending") << "stale"; }
    start();
    ASSERT_TRUE(runUntil([&] { return outcome.done; }));
    EXPECT_FALSE(outcome.draft);
    EXPECT_FALSE(ticketFile());
    EXPECT_TRUE(fake.keyboard.chords.isEmpty());
    EXPECT_TRUE(fs::is_socket(folder / "bridge.sock"));
}

// One listener for the process: a second capture reuses the first one's socket.
TEST_F(Bridge, OneListener)
{
    ASSERT_TRUE(accepted("one"));
    struct stat before {};
    ASSERT_EQ(::stat((folder / "bridge.sock").c_str(), &before), 0);
    outcome = {};
    ASSERT_TRUE(accepted("two"));
    struct stat after {};
    ASSERT_EQ(::stat((folder / "bridge.sock").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// The helper's ancestry: the terminal itself or one of its 63 nearest ancestors.
TEST_F(Bridge, Ancestry)
{
    fake.processes.parents.clear();
    for (qint64 pid = 100; pid < 200; ++pid)
        fake.processes.parents[pid] = pid + 1;
    fake.processes.parents[7] = 7;
    fake.processes.parents[8] = 9;
    EXPECT_TRUE(TerminalBridge::descends(100, 100));
    EXPECT_TRUE(TerminalBridge::descends(100, 163));
    EXPECT_FALSE(TerminalBridge::descends(100, 164));
    EXPECT_FALSE(TerminalBridge::descends(163, 100));
    EXPECT_FALSE(TerminalBridge::descends(7, 100)); // its own parent
    EXPECT_FALSE(TerminalBridge::descends(8, 100)); // the walk breaks off
    EXPECT_FALSE(TerminalBridge::descends(1, 100));
    EXPECT_TRUE(TerminalBridge::descends(1, 1));
}

// Focus as the capture checks it: the front pid, the focus process, and the element when given.
TEST_F(Bridge, StillFocused)
{
    // A terminal that exposes nothing: the same front pid is enough.
    EXPECT_TRUE(TerminalBridge::stillFocused(terminal, nullptr));
    EXPECT_FALSE(TerminalBridge::stillFocused(terminal + 1, nullptr));

    const FakeElementRef term = fake.accessibility.make(QStringLiteral("term"), terminal);
    const FakeElementRef twin = fake.accessibility.make(QStringLiteral("twin"), terminal);
    const FakeElementRef other = fake.accessibility.make(QStringLiteral("other"), terminal);
    fake.accessibility.focus(term);
    EXPECT_TRUE(TerminalBridge::stillFocused(terminal, term));
    fake.accessibility.focus(twin);
    EXPECT_FALSE(TerminalBridge::stillFocused(terminal, term));
    fake.accessibility.aliases << qMakePair<const platform::Element*, const platform::Element*>(twin.get(), term.get());
    EXPECT_TRUE(TerminalBridge::stillFocused(terminal, term));
    fake.accessibility.focus(other);
    EXPECT_FALSE(TerminalBridge::stillFocused(terminal, term));
    EXPECT_TRUE(TerminalBridge::stillFocused(terminal, nullptr));
    // Focus in another process.
    fake.accessibility.focus(fake.accessibility.make(QStringLiteral("away"), 6000));
    EXPECT_FALSE(TerminalBridge::stillFocused(terminal, nullptr));
}

// replace(with:) and cancel(): each once, never both.
TEST_F(Bridge, ReplaceAndCancelOnce)
{
    auto draft = accepted("ls");
    ASSERT_TRUE(draft);
    std::optional<bool> first, second;
    Job::start(replaceInto(draft, QStringLiteral("ls -la"), &first));
    ASSERT_TRUE(runUntil([&] { return first.has_value(); }));
    EXPECT_TRUE(*first);
    Job::start(replaceInto(draft, QStringLiteral("again"), &second));
    ASSERT_TRUE(runUntil([&] { return second.has_value(); }, 200));
    EXPECT_FALSE(*second);
    draft->cancel();
    ASSERT_TRUE(runUntil([&] { return helpers.back()->done(); }));
    EXPECT_EQ(helpers.back()->replies(), std::vector<std::string>{"replace:ls -la"});

    outcome = {};
    draft = accepted("pwd");
    ASSERT_TRUE(draft);
    draft->cancel();
    draft->cancel();
    std::optional<bool> afterCancel;
    Job::start(replaceInto(draft, QStringLiteral("late"), &afterCancel));
    ASSERT_TRUE(runUntil([&] { return afterCancel.has_value(); }, 200));
    EXPECT_FALSE(*afterCancel);
    ASSERT_TRUE(runUntil([&] { return helpers.back()->done(); }));
    EXPECT_EQ(helpers.back()->replies(), std::vector<std::string>{"cancel"});
}

// A helper that answers anything but "applied", closes, or says nothing: false.
TEST_F(Bridge, ReplaceNeedsApplied)
{
    struct Case {
        const char* name;
        std::optional<std::string> answer;
    };
    for (const Case& c : {Case{"cancel", "cancel"}, Case{"silent", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        outcome = {};
        onKeys = [&] { helper(ticket()->token, "ls", "shell", c.answer); };
        start();
        ASSERT_TRUE(runUntil([&] { return outcome.done; }));
        ASSERT_TRUE(outcome.draft);
        std::optional<bool> applied;
        Job::start(replaceInto(outcome.draft, QStringLiteral("ls -la"), &applied));
        ASSERT_TRUE(runUntil([&] { return applied.has_value(); }, 10000));
        EXPECT_FALSE(*applied);
        ASSERT_TRUE(runUntil([&] { return helpers.back()->done(); }));
    }

    // A silent helper is given 2 s for its answer: the wait set on the application's end.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int watched = ::dup(ends[0]);
    auto draft = std::make_shared<Draft>(QStringLiteral("ls"), std::make_shared<TerminalWire::Connection>(ends[0]));
    TerminalWire::Connection silent(ends[1]);
    silent.timeout(10);
    std::optional<bool> applied;
    Job::start(replaceInto(draft, QStringLiteral("ls -la"), &applied));
    EXPECT_EQ(silent.receive<TerminalWire::Reply>().status, "replace");
    timeval wait{};
    socklen_t size = sizeof wait;
    ASSERT_EQ(::getsockopt(watched, SOL_SOCKET, SO_RCVTIMEO, &wait, &size), 0);
    EXPECT_EQ(wait.tv_sec, 2);
    EXPECT_EQ(wait.tv_usec, 0);
    ::close(watched);
    ASSERT_TRUE(runUntil([&] { return applied.has_value(); }, 10000));
    EXPECT_FALSE(*applied);
}

// Dropping a draft closes its connection without a reply.
TEST_F(Bridge, ReleasedDraftClosesSilently)
{
    auto draft = accepted("ls");
    ASSERT_TRUE(draft);
    draft.reset();
    outcome.draft.reset();
    ASSERT_TRUE(runUntil([&] { return helpers.back()->done(); }));
    EXPECT_TRUE(helpers.back()->replies().empty());
}
