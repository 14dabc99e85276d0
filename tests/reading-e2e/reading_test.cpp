// The focus query, snapshots and range selection over the real accessibility bus: GTK 3 and Qt 6
// windows in their own processes, a stopped application, xterm (which exposes nothing) and a VTE
// terminal showing a prompt box.

#include "AppProcess.h"
#include "FakePlatform.h"
#include "InPlaceReading.h"
#include "Terminals.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/LinuxWorkspace.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <utility>
#include <vector>

using namespace corvane;
using namespace corvane::platform;
using namespace corvane::test;
using Seen = InPlaceReading::Seen;

namespace {

QString shell(const QString& command, int timeoutMs = 15000)
{
    return run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, timeoutMs);
}

bool activate(const QString& title)
{
    shell(QStringLiteral("xdotool search --sync --name '^%1$' windowactivate --sync").arg(title));
    return runUntil([&] {
        const auto front = Workspace::current().front();
        return front && !windowsNamed(title).isEmpty();
    }, 10000);
}

// A window in its own process, answering one line per command on stdout.
class Window {
public:
    Window(const QString& program, const QStringList& arguments)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine())
                lines_.append(process_.readLine().trimmed());
        });
        process_.start();
    }
    ~Window()
    {
        ::kill(pid_t(pid()), SIGCONT);
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    bool ready() { return next(30000) == "ready"; }
    // The next line after `cause` ran.
    QByteArray await(const std::function<void()>& cause)
    {
        lines_.clear();
        cause();
        return next(10000);
    }
    qint64 pid() const { return process_.processId(); }
    QByteArray ask(const QByteArray& command)
    {
        lines_.clear();
        process_.write(command + '\n');
        return next(10000);
    }

private:
    QByteArray next(int timeoutMs)
    {
        runUntil([this] { return !lines_.isEmpty() || process_.state() == QProcess::NotRunning; }, timeoutMs);
        return lines_.isEmpty() ? QByteArray() : lines_.takeFirst();
    }

    QProcess process_;
    QList<QByteArray> lines_;
};

// Whether the process is stopped by a signal ("T" in its status line).
bool stopped(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = status.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "T";
}

// What one widget holds and how it must read back.
struct Widget {
    const char* name;
    QString text;
    // The selection as the window sets it, in its toolkit's units.
    int start;
    int end;
    QString role;
    std::optional<QString> subrole;
    bool editable;
};

class Reading : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run inside scripts/desktop-session";
        workspace = new LinuxWorkspace;
        accessibility = new LinuxAccessibility;
        Workspace::install(workspace);
        Accessibility::install(accessibility);
        ASSERT_TRUE(runUntil([] { return accessibility->tracking(); }, 10000)) << "accessibility is off on the bus";
    }
    static void TearDownTestSuite()
    {
        Accessibility::install(nullptr);
        Workspace::install(nullptr);
        delete accessibility;
        delete workspace;
    }

    // Focuses `widget` and waits until the focus query names it (focus events travel on their
    // own, so the answer may lag a moment behind the window).
    static std::optional<Seen> focusOn(Window& window, const QString& title, const Widget& widget)
    {
        const QByteArray name(widget.name);
        EXPECT_EQ(window.ask("set " + name + ' ' + widget.text.toUtf8().toBase64()), "ok");
        EXPECT_TRUE(activate(title));
        EXPECT_EQ(window.ask("focus " + name), "ok");
        EXPECT_EQ(window.ask("select " + name + ' ' + QByteArray::number(widget.start) + ' ' + QByteArray::number(widget.end)), "ok");
        std::optional<Seen> seen;
        runUntil([&] {
            const auto focus = InPlaceReading::keyboard(window.pid());
            if (focus.pid != window.pid() || !focus.element)
                return false;
            seen = InPlaceReading::look(focus.element);
            return seen && seen->role == widget.role
                && (widget.subrole || (seen->value == widget.text && !seen->selected.value_or(QString()).isEmpty()));
        }, 15000);
        return seen;
    }

    // The snapshot matches what the widget holds, and selecting the whole value reads back.
    static void expectRead(Window& window, const QString& title, const Widget& widget, bool countsUnits)
    {
        SCOPED_TRACE(widget.name);
        const auto seen = focusOn(window, title, widget);
        ASSERT_TRUE(seen);
        // Without the focus tracker: the application's active window names the same element
        // (GTK answers a search for the focused state, Qt is walked).
        // The toolkit may still be settling its states, so it is asked until it names one.
        ElementRef found;
        runUntil([&] {
            const auto fallback = accessibility->read(accessibility->application(window.pid()), Accessibility::Attribute::focusedElement);
            const auto* element = fallback && fallback->value ? std::get_if<ElementRef>(&*fallback->value) : nullptr;
            found = element ? *element : nullptr;
            return found != nullptr;
        }, 5000);
        EXPECT_TRUE(found && InPlaceReading::same(found, seen->element));
        EXPECT_EQ(seen->role, widget.role);
        EXPECT_EQ(seen->subrole, widget.subrole);
        if (widget.subrole) {
            // Nothing is read from a password field.
            EXPECT_FALSE(seen->value);
            EXPECT_FALSE(seen->selected);
            EXPECT_FALSE(seen->range);
            EXPECT_FALSE(seen->canSetValue || seen->canSetSelected || seen->canSetRange);
            EXPECT_FALSE(accessibility->read(seen->element, Accessibility::Attribute::value));
            EXPECT_FALSE(InPlaceReading::selection(seen->element));
            return;
        }
        // The selection in UTF-16 units, whatever the toolkit counts in.
        const QList<uint> points = widget.text.toUcs4();
        const auto units = [&](int offset) {
            return countsUnits ? offset : int(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), offset).size());
        };
        const TextRange range {units(widget.start), units(widget.end) - units(widget.start)};
        EXPECT_EQ(seen->value, widget.text);
        EXPECT_EQ(seen->range, range);
        EXPECT_EQ(seen->selected, widget.text.mid(range.location, range.length));
        EXPECT_EQ(seen->canSetValue, widget.editable);
        EXPECT_EQ(seen->canSetSelected, widget.editable);
        EXPECT_TRUE(seen->canSetRange);

        const TextRange whole {0, widget.text.size()};
        EXPECT_TRUE(InPlaceReading::select(whole, seen->element));
        EXPECT_EQ(InPlaceReading::range(seen->element), whole);
        EXPECT_EQ(InPlaceReading::selection(seen->element), widget.text);
        // A caret alone is a range of length 0 and an empty selected text.
        const TextRange caret {units(1), 0};
        EXPECT_TRUE(InPlaceReading::select(caret, seen->element));
        const auto after = InPlaceReading::look(seen->element);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->range, caret);
        EXPECT_EQ(after->selected, QString());
    }

    static inline LinuxWorkspace* workspace = nullptr;
    static inline LinuxAccessibility* accessibility = nullptr;
};

// Emoji lie outside the Basic Multilingual Plane: two UTF-16 units, one code point.
const QString emojiLine = QStringLiteral("a\U0001F600b \U0001F389 caf\u00e9 words");
const QString emojiLines = QStringLiteral("first \U0001F600 line\nsecond \U0001F389 line");

} // namespace

TEST_F(Reading, GtkWidgetsReadAsTheyAreWithTheirSelection)
{
    const QString title = QStringLiteral("corvane-reading-gtk");
    Window gtk(QStringLiteral(GTK_WINDOW), {title});
    ASSERT_TRUE(gtk.ready());
    // GTK counts code points: the selections start after the emoji.
    const Widget widgets[] = {
        {"entry", emojiLine, 4, 8, QStringLiteral("AXTextField"), std::nullopt, true},
        {"area", emojiLines, 7, 18, QStringLiteral("AXTextArea"), std::nullopt, true},
        {"combo", emojiLine, 2, 5, QStringLiteral("AXComboBox"), std::nullopt, true},
        {"readonly", emojiLines, 9, 12, QStringLiteral("AXTextArea"), std::nullopt, false},
        {"password", QStringLiteral("s3cr\U0001F600t"), 1, 3, QStringLiteral("AXTextField"), QStringLiteral("AXSecureTextField"), true},
    };
    for (const Widget& widget : widgets)
        expectRead(gtk, title, widget, false);
}

TEST_F(Reading, QtWidgetsReadInUtf16Units)
{
    const QString title = QStringLiteral("corvane-reading-qt");
    Window qt(QStringLiteral(QT_WINDOW), {title});
    ASSERT_TRUE(qt.ready());
    // Qt counts UTF-16 units: offset 5 is past "a😀b " (five units).
    const Widget widgets[] = {
        {"line", emojiLine, 5, 9, QStringLiteral("AXTextField"), std::nullopt, true},
        {"plain", emojiLines, 9, 20, QStringLiteral("AXTextArea"), std::nullopt, true},
    };
    for (const Widget& widget : widgets)
        expectRead(qt, title, widget, true);
}

// The in-place hot key asks once, at once, while its keys are still down (the key grab takes the
// X focus from the window in front meanwhile). The answer must not depend on the focus tracker
// having seen the focus arrive, nor on focus events having arrived yet. Rounds move the keyboard
// between a read-only GTK text view and Qt line edits, each with a text that names the round; a
// probe process runs the platform layer as the application does and answers each press.
class FocusRounds : public Reading {
protected:
    struct Target {
        Window* window;
        QString title;
        QByteArray name;
        QString role;
    };

    void SetUp() override
    {
        ASSERT_TRUE(gtk.ready());
        ASSERT_TRUE(qt.ready());
    }

    Target target(int round)
    {
        switch (round % 3) {
        case 0:
            return {&gtk, gtkTitle, "readonly", QStringLiteral("AXTextArea")};
        case 1:
            return {&qt, qtTitle, "line", QStringLiteral("AXTextField")};
        default:
            // Below containers that Qt reports focused as well.
            return {&qt, qtTitle, "proxied", QStringLiteral("AXTextField")};
        }
    }

    // Brings the round's window forward with the round's text and gives the widget the keyboard;
    // with `keep`, a widget that had it when its window went behind is left to get it back.
    QString prepare(const Target& t, int round, bool keep = false)
    {
        const QString text = QStringLiteral("round %1 \U0001F600 %2").arg(round).arg(QString::fromLatin1(t.name));
        EXPECT_EQ(t.window->ask("set " + t.name + ' ' + text.toUtf8().toBase64()), "ok");
        EXPECT_TRUE(activate(t.title));
        QByteArray& had = focused[t.window];
        if (!keep || had != t.name) {
            EXPECT_EQ(t.window->ask("focus " + t.name), "ok");
        }
        had = t.name;
        return text;
    }

    // Presses the probe's hot key: `hold` keeps it down until the probe answers, else it is let go
    // at once, as a quick user does.
    static void expectAnswer(Window& probe, const Target& t, const QString& text, bool hold)
    {
        const QByteArray line = probe.await([hold] {
            shell(hold ? QStringLiteral("xdotool keydown ctrl+alt+y") : QStringLiteral("xdotool key ctrl+alt+y"));
        });
        if (hold)
            shell(QStringLiteral("xdotool keyup y keyup alt keyup ctrl"));
        const QList<QByteArray> answer = line.split(' ');
        ASSERT_EQ(answer.size(), 4) << line.constData();
        EXPECT_EQ(answer[0].toLongLong(), t.window->pid()) << line.constData();
        EXPECT_EQ(answer[1].toLongLong(), t.window->pid()) << line.constData();
        EXPECT_EQ(answer[2].toStdString(), t.role.toStdString());
        EXPECT_EQ(QByteArray::fromBase64(answer[3]).toStdString(), text.toStdString());
    }

    const QString gtkTitle = QStringLiteral("corvane-rounds-gtk");
    const QString qtTitle = QStringLiteral("corvane-rounds-qt");
    Window gtk {QStringLiteral(GTK_WINDOW), {gtkTitle}};
    Window qt {QStringLiteral(QT_WINDOW), {qtTitle}};
    std::map<Window*, QByteArray> focused;
};

TEST_F(FocusRounds, ProcessStartedAfterTheFocusFindsTheFocusedWidget)
{
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const Target t = target(round);
        const QString text = prepare(t, round);
        Window probe(QStringLiteral(FOCUS_PROBE), {});
        ASSERT_TRUE(probe.ready());
        // The tracker never saw this focus, and the application takes it back only once the
        // hot key's grab ends.
        expectAnswer(probe, t, text, false);
    }
}

TEST_F(FocusRounds, FocusGivenJustBeforeThePressIsAnswered)
{
    Window probe(QStringLiteral(FOCUS_PROBE), {});
    ASSERT_TRUE(probe.ready());
    // Later rounds only bring the window back where its widget kept the focus while it was behind.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const Target t = target(round);
        const QString text = prepare(t, round, round >= 6);
        expectAnswer(probe, t, text, true);
    }
}

TEST_F(Reading, StoppedApplicationCostsOneTimeOutAndReadsAsAbsent)
{
    const QString title = QStringLiteral("corvane-reading-stopped");
    Window gtk(QStringLiteral(GTK_WINDOW), {title});
    ASSERT_TRUE(gtk.ready());
    ASSERT_TRUE(focusOn(gtk, title, {"entry", QStringLiteral("held"), 0, 4, QStringLiteral("AXTextField"), std::nullopt, true}));

    // The element of the request, found while the application still answered.
    const auto held = InPlaceReading::keyboard(gtk.pid());
    ASSERT_TRUE(held.element);

    ASSERT_EQ(::kill(pid_t(gtk.pid()), SIGSTOP), 0);
    // The signal lands a moment later; until then the application may still answer.
    ASSERT_TRUE(waitUntil([&] { return stopped(gtk.pid()); }, 5000));
    // Each read of the request is timed on its own: one that waited for the stopped application
    // took at least a time-out, one that knew better took next to nothing. Only how many waited is
    // judged, never how long the whole took.
    std::vector<std::pair<const char*, qint64>> steps;
    const auto step = [&](const char* name, auto&& read) {
        QElapsedTimer clock;
        clock.start();
        auto result = read();
        steps.emplace_back(name, clock.elapsed());
        return result;
    };
    // The snapshot, then the rest of a request that goes on regardless: the selection, the
    // range, a selection set and read back.
    const auto seen = step("snapshot", [&] { return InPlaceReading::look(held.element); });
    const auto selected = step("selection", [&] { return InPlaceReading::selection(held.element); });
    const auto range = step("range", [&] { return InPlaceReading::range(held.element); });
    const bool selectedAll = step("select", [&] { return InPlaceReading::select({0, 4}, held.element); });
    // A new request's focus query asks the stopped application again and names it.
    const auto focus = InPlaceReading::keyboard(gtk.pid());
    const auto seenAgain = focus.element ? InPlaceReading::look(focus.element) : std::nullopt;
    ::kill(pid_t(gtk.pid()), SIGCONT);

    const qint64 timeoutMs = qint64(InPlaceReading::timeout * 1000);
    int waited = 0;
    for (const auto& [name, ms] : steps) {
        std::printf("stopped application: %s took %lld ms\n", name, static_cast<long long>(ms));
        waited += ms >= timeoutMs;
    }
    EXPECT_FALSE(seen);
    EXPECT_FALSE(selected);
    EXPECT_FALSE(range);
    EXPECT_FALSE(selectedAll);
    // The first read that meets the silence waits its time-out; every later one knows better.
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(focus.pid, gtk.pid());
    EXPECT_FALSE(seenAgain);

    // The next request asks again, and the application answers once it runs.
    EXPECT_TRUE(runUntil([&] {
        const auto again = InPlaceReading::keyboard(gtk.pid());
        return again.element && InPlaceReading::look(again.element);
    }, 10000));
}

TEST_F(Reading, XtermGivesItsPidWithoutAnElement)
{
    const QString title = QStringLiteral("corvane-reading-xterm");
    QProcess xterm;
    xterm.start(QStringLiteral("xterm"), {QStringLiteral("-title"), title, QStringLiteral("-e"), QStringLiteral("sleep 600")});
    ASSERT_TRUE(xterm.waitForStarted(5000));
    ASSERT_TRUE(activate(title));
    InPlaceReading::Keyboard focus;
    // Focus events of the window that had focus before may still be on their way.
    runUntil([&] {
        focus = InPlaceReading::keyboard(xterm.processId());
        return focus.pid == xterm.processId() && !focus.element;
    }, 5000);
    EXPECT_EQ(focus.pid, xterm.processId());
    EXPECT_FALSE(focus.element);
    xterm.terminate();
    xterm.waitForFinished(3000);
}

TEST_F(Reading, VteTerminalShowsThePromptBoxRows)
{
    QTemporaryDir folder;
    const QString trigger = folder.filePath(QStringLiteral("next"));
    const QString title = QStringLiteral("corvane-reading-sakura");
    QProcess sakura;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
    sakura.setProcessEnvironment(environment);
    const QString command = QStringLiteral("%1 %2 'rewrite this|  and this too  ' '/compact'").arg(QStringLiteral(PROMPT_BOX), trigger);
    sakura.start(QStringLiteral("sakura"), {QStringLiteral("--title"), title, QStringLiteral("-c"), QStringLiteral("80"),
        QStringLiteral("-r"), QStringLiteral("24"), QStringLiteral("-x"), command});
    ASSERT_TRUE(sakura.waitForStarted(5000));
    ASSERT_TRUE(activate(title));

    InPlaceReading::Keyboard focus;
    std::optional<QStringList> rows;
    runUntil([&] {
        focus = InPlaceReading::keyboard(sakura.processId());
        rows = focus.element ? InPlaceReading::input(focus.element) : std::nullopt;
        return rows.has_value();
    }, 20000);
    ASSERT_TRUE(focus.element);
    const auto seen = InPlaceReading::look(focus.element);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->role, QStringLiteral("AXTerminal"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, QStringList({QStringLiteral("rewrite this"), QStringLiteral("  and this too  ")}));
    EXPECT_EQ(InPlaceReading::promptText(*rows), QStringLiteral("rewrite this and this too"));

    // The assistant redraws its box: the next read sees the new rows.
    QFile touch(trigger);
    ASSERT_TRUE(touch.open(QIODevice::WriteOnly));
    touch.close();
    EXPECT_TRUE(runUntil([&] {
        rows = InPlaceReading::input(focus.element);
        return rows && *rows == QStringList({QStringLiteral("/compact")});
    }, 10000));
    EXPECT_FALSE(InPlaceReading::acceptsPrompt(InPlaceReading::promptText(rows.value_or(QStringList()))));

    // The terminal table marks the VTE family as readable.
    const auto* entry = terminals::find(QStringLiteral("sakura"));
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->screenReadable);
    sakura.terminate();
    sakura.waitForFinished(3000);
}

// The focus tracker listens only while accessibility is enabled on the bus: turned off, every
// application would otherwise keep sending focus events for nobody.
TEST_F(Reading, TrackerFollowsTheAccessibilitySwitch)
{
    const auto enable = [](bool on) {
        shell(QStringLiteral("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "
                             "--method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<%1>'")
                  .arg(on ? QStringLiteral("true") : QStringLiteral("false")));
    };
    enable(false);
    EXPECT_TRUE(runUntil([] { return !accessibility->tracking(); }, 10000));
    enable(true);
    EXPECT_TRUE(runUntil([] { return accessibility->tracking(); }, 10000));
}
