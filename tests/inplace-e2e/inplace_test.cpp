// The in-place action in the desktop session: the real hot key, GTK windows read over AT-SPI and
// with Ctrl+C, xterm, the result panel on the real X server, the relay stand-in.

#include "Subject.h"

using namespace corvane::test;
using namespace corvane::test::inplace;

namespace {

class InPlaceAction : public Relayed {
protected:
    InPlaceAction() : Relayed(300) {}
    bool asked(const std::string& part, std::size_t count = 1) const
    {
        return waitFor([&] { return writes(relay).size() >= count && lastWrite().find(part) != std::string::npos; },
            10000);
    }
};

} // namespace

// A selection in a GTK field goes into the reading language; the panel hangs beside the pointer
// and streams the answer, then offers to replace it.
TEST_F(InPlaceAction, SelectionInAGtkFieldShowsTheStreamedAnswerBesideThePointer)
{
    Subject subject({"entry", "Bitte Hallo Welt jetzt", "6", "16"});
    Started app(relay, settings());
    const QString window = press({600, 400});
    ASSERT_FALSE(window.isEmpty()) << "the hot key did not show the result panel";
    QRect frame;
    // Centred on the pointer, its top edge 16 below it.
    EXPECT_TRUE(waitFor([&] { frame = geometry(window); return frame.topLeft() == QPoint(600 - 220, 400 + 16); }, 3000))
        << frame.x() << "," << frame.y();
    EXPECT_EQ(frame.width(), 440);
    ASSERT_TRUE(asked(R"("text":"Hallo Welt")")) << lastWrite();
    EXPECT_NE(lastWrite().find(R"("to":"fr")"), std::string::npos) << lastWrite();
    EXPECT_TRUE(saysSomewhere("Hello world"));
    EXPECT_TRUE(saysSomewhere("Replace"));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(resultHidden());
}

namespace {

// A Qt window with a line edit, driven over its standard input (focus, set, text).
class QtField : public e2e::DrivenWindow {
public:
    QtField() : DrivenWindow(QStringLiteral(QT_WINDOW), {QStringLiteral("corvane-qt-field")}, QStringLiteral("corvane-qt-field")) {}
    // Sets the text; the caret stays at its end with nothing selected.
    void holds(const QString& text)
    {
        xdotool({"windowactivate", "--sync", window()});
        EXPECT_EQ(ask("set line " + text.toUtf8().toBase64()), "ok");
        EXPECT_EQ(ask("focus line"), "ok");
        EXPECT_TRUE(waitFor([&] { return focusedRole(pid()) != ""; }, 10000))
            << "the line edit's focus never reached the accessibility bus";
    }
};

} // namespace

// A caret in a Qt line edit and nothing selected: the whole field is the user's own writing, so
// it goes toward the target language, and the answer may replace it.
TEST_F(InPlaceAction, WholeQtFieldGoesTowardTheTarget)
{
    QtField field;
    Started app(relay, settings());
    field.holds("Guten Morgen allerseits");
    const QString window = press();
    ASSERT_FALSE(window.isEmpty()) << "the hot key did not show the result panel";
    ASSERT_TRUE(asked(R"("text":"Guten Morgen allerseits")")) << lastWrite();
    // German is neither the reading language (fr) nor the target (es): a selection of it would
    // go into French.
    EXPECT_NE(lastWrite().find(R"("to":"es")"), std::string::npos) << lastWrite();
    // Toward the target, the relay hears which languages the user writes in.
    EXPECT_EQ(lastWrite().find(R"("from":[])"), std::string::npos) << lastWrite();
    EXPECT_TRUE(waitFor([] { return showing().contains("push button|Replace"); }, 10000)) << showing().toStdString();
    xdotool({"key", "Escape"});
    EXPECT_TRUE(resultHidden());
}

// A selection in read-only text can only be shown: the answer comes without the replace hint,
// and Return does not close the panel.
TEST_F(InPlaceAction, ReadOnlySelectionIsOnlyShown)
{
    Subject subject({"readonly", "Bitte Hallo Welt jetzt", "6", "16"});
    Started app(relay, settings());
    const QString window = press();
    ASSERT_FALSE(window.isEmpty()) << "the hot key did not show the result panel";
    ASSERT_TRUE(asked(R"("text":"Hallo Welt")")) << lastWrite();
    EXPECT_NE(lastWrite().find(R"("to":"fr")"), std::string::npos) << lastWrite();
    QString seen;
    ASSERT_TRUE(waitFor([&] { return (seen = showing()).contains("Hello world"); }, 10000)) << seen.toStdString();
    EXPECT_TRUE(seen.contains("push button|Copy")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("Replace")) << seen.toStdString();
    xdotool({"key", "Return"});
    QThread::msleep(500);
    EXPECT_EQ(resultWindow(), window);
    xdotool({"key", "Escape"});
    EXPECT_TRUE(resultHidden());
}

// The panel closes when another window takes the keyboard, and on a second hot-key press,
// which reads nothing.
TEST_F(InPlaceAction, ClickElsewhereOrTheHotKeyClosesThePanel)
{
    Subject subject({"entry", "Hallo Welt", "0", "10"});
    Started app(relay, settings());
    const QRect field = geometry(subject.window());
    // The panel hangs below the pointer; the click goes into the GTK window above it.
    const QPoint pointer(field.center().x(), field.bottom() + 20);
    ASSERT_FALSE(press(pointer).isEmpty());
    ASSERT_TRUE(asked(R"("text":"Hallo Welt")")) << lastWrite();
    // The user clicks away once the answer is there (the panel insists on the keyboard only
    // within its first moments on the screen).
    ASSERT_TRUE(saysSomewhere("Hello world"));
    xdotool({"mousemove", QString::number(field.center().x()), QString::number(field.center().y()), "click", "1"});
    EXPECT_TRUE(resultHidden()) << field.x() << "," << field.y() << " " << field.width() << "x" << field.height();
    EXPECT_TRUE(waitFor([&] { return xdotool({"getactivewindow"}) == subject.window(); }, 5000));

    ASSERT_FALSE(press(pointer).isEmpty());
    ASSERT_TRUE(waitFor([&] { return writes(relay).size() == 2; }, 10000));
    xdotool({"key", "--clearmodifiers", hotKey});
    EXPECT_TRUE(resultHidden());
    QThread::msleep(500);
    EXPECT_TRUE(resultWindow().isEmpty());
    EXPECT_EQ(writes(relay).size(), 2u);
}

TEST_F(InPlaceAction, RefusalsShowTheirNotice)
{
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> open;
        QString picture;
        // What the notice says, in English.
        QString line;
    };
    const Case cases[] = {
        {"a password field",
            [] { return std::make_shared<Subject>(QStringList{"password", "hunter2"}); },
            "inplace-notice-password", "Password fields stay private."},
        {"xterm with zsh and the integration off",
            [] {
                auto term = std::make_shared<QProcess>();
                term->start("xterm", {"-title", "corvane-xterm", "-e", "zsh", "-f"});
                const QString w =
                    xdotool({"search", "--sync", "--onlyvisible", "--name", "^corvane-xterm$"}).section(u'\n', 0, 0);
                xdotool({"windowactivate", "--sync", w});
                return std::shared_ptr<void>(term.get(), [term](void*) {
                    term->kill();
                    term->waitForFinished(3000);
                });
            },
            "inplace-notice-terminal", "Select the text in the terminal, or turn on the terminal integration."},
    };
    Started app(relay, settings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto subject = c.open();
        xdotool({"key", "--clearmodifiers", hotKey});
        // The line as a screen reader finds it on the notice, for as long as the notice shows.
        QStringList heard;
        EXPECT_TRUE(waitFor([&] {
            const QStringList lines = noticeLines();
            for (const QString& line : lines)
                if (!heard.contains(line))
                    heard << line;
            return lines.contains(c.line);
        }, 10000)) << heard.join(" / ").toStdString();
        EXPECT_TRUE(noticed(c.picture));
        EXPECT_TRUE(resultWindow().isEmpty());
        EXPECT_TRUE(writes(relay).empty());
        // Gone before the next case.
        EXPECT_TRUE(waitFor([] { return noticeWindow().isEmpty(); }, 10000));
    }
}

// With accessibility off on the bus the settings window opens on its general tab.
TEST_F(InPlaceAction, WithoutAccessibilityTheSettingsOpen)
{
    Subject subject({"entry", "Hallo", "0", "5"});
    struct Restore {
        ~Restore() { setAccessibility(true); }
    } restore;
    Started app(relay, settings({{"settingsTab", "plan"}}));
    setAccessibility(false);
    xdotool({"key", "--clearmodifiers", hotKey});
    EXPECT_TRUE(waitFor([&] { return app.defaults().value("settingsTab").toString() == "general"; }, 10000));
    EXPECT_TRUE(waitFor([] {
        return !xdotool({"search", "--onlyvisible", "--name", "^Corvane Settings$"}).isEmpty();
    }, 10000));
    EXPECT_TRUE(resultWindow().isEmpty());
    EXPECT_TRUE(writes(relay).empty());
}

// A focused widget without text: the selection is fetched with Ctrl+C.
TEST_F(InPlaceAction, WidgetWithoutTextIsCopiedWithCtrlC)
{
    Subject subject({"canvas", "Kopierter Text"});
    Started app(relay, settings());
    const QString window = press();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(asked(R"("text":"Kopierter Text")")) << lastWrite();
    EXPECT_TRUE(saysSomewhere("Replace"));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(resultHidden());
}

// The panel's keys and its language menu, with screenshots in light and dark.
TEST_F(InPlaceAction, LanguageMenuImproveCopyAndEscape)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString look = dark ? "dark" : "light";
        RelayStandIn own;
        own.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
        // The first piece comes late enough for a picture of the working notice.
        RelayStandIn::Answer slow = streamed({"Hello", " world"}, 200);
        slow.steps.front().delay = std::chrono::milliseconds(2500);
        own.answer("/v1/write", slow);
        Subject subject({"entry", "Guten Morgen", "0", "12"});
        Started app(own, settings(), dark);
        QString window = press();
        ASSERT_FALSE(window.isEmpty());
        auto last = [&] {
            const auto all = writes(own);
            return all.empty() ? std::string() : all.back().body;
        };
        auto statuses = [&] {
            std::size_t n = 0;
            for (const auto& r : own.requests())
                n += r.path == "/v1/status";
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return writes(own).size() == 1; }, 10000));
        const std::size_t before = statuses();
        QThread::msleep(300);
        shotOf(window, "inplace-answering-" + look);
        // A finished answer asks for the account's status again.
        ASSERT_TRUE(waitFor([&] { return statuses() > before; }, 10000));
        ASSERT_TRUE(waitFor([&] { return accessibleTexts().contains("Hello world"); }, 10000));
        shotOf(window, "inplace-done-" + look);
        own.answer("/v1/write", streamed({"Hello", " world"}, 200));

        // Another language from the menu is stored and asked for.
        ASSERT_TRUE(pressAccessible("Language")) << showing().toStdString();
        ASSERT_TRUE(waitFor([] { return pressAccessible("Italiano", "radio button"); }, 5000)) << showing().toStdString();
        EXPECT_TRUE(waitFor([&] { return writes(own).size() == 2 && last().find(R"("to":"it")") != std::string::npos; }, 10000))
            << last();
        EXPECT_TRUE(waitFor([&] { return app.defaults().value("reading").toString() == "it"; }, 5000));
        ASSERT_TRUE(waitFor([&] { return accessibleTexts().contains("Hello world"); }, 10000));

        // Ctrl+C copies the whole answer once it is done (while it streams it copies nothing).
        EXPECT_TRUE(waitFor([&] {
            xdotool({"key", "ctrl+c"});
            return subject.clipboard() == "Hello world";
        }, 10000));
        shotOf(window, "inplace-copied-" + look);

        // Ctrl+Return asks again to improve, into the target language.
        own.answer("/v1/write", streamed({"Better", " words"}, 400));
        xdotool({"key", "ctrl+Return"});
        EXPECT_TRUE(waitFor([&] { return writes(own).size() == 3; }, 10000));
        EXPECT_NE(last().find(R"("action":"improve","to":"es")"), std::string::npos) << last();
        shotOf(window, "inplace-improve-" + look);
        EXPECT_TRUE(saysSomewhere("Better words"));
        shotOf(window, "inplace-improved-" + look);

        xdotool({"key", "Escape"});
        EXPECT_TRUE(resultHidden());

        // A failed answer.
        own.answer("/v1/write", RelayStandIn::Answer{.status = 503, .body = "{}"});
        subject.focus();
        window = press();
        ASSERT_FALSE(window.isEmpty());
        EXPECT_TRUE(waitFor([&] { return writes(own).size() == 4; }, 10000));
        QThread::msleep(500);
        shotOf(window, "inplace-failed-" + look);
        xdotool({"key", "Escape"});
        EXPECT_TRUE(resultHidden());
    }
}

// Two monitors side by side: the panel stays on the pointer's monitor, beside the pointer.
TEST_F(InPlaceAction, PanelOnThePointersMonitor)
{
    TwoMonitors monitors;
    Subject subject({"entry", "Hallo Welt", "0", "10"});
    Started app(relay, settings());
    struct Case {
        const char* name;
        QPoint pointer;
        // Top-left corner; for a panel that grows up, its bottom edge instead of the top.
        int x;
        int edge;
        bool growsUp;
    };
    const Case cases[] = {
        {"right monitor, near its right edge", {1900, 300}, 1920 - 448, 300 + 16, false},
        {"left monitor, near its left edge", {20, 300}, 8, 300 + 16, false},
        {"right monitor, near the bottom: above the pointer", {1200, 1000}, 1200 - 220, 1000 - 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        subject.focus();
        const QString window = press(c.pointer);
        ASSERT_FALSE(window.isEmpty());
        QRect frame;
        EXPECT_TRUE(waitFor([&] {
            frame = geometry(window);
            return frame.x() == c.x && (c.growsUp ? frame.y() + frame.height() == c.edge : frame.y() == c.edge);
        }, 5000)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        const QRect monitor = c.pointer.x() < 960 ? QRect(0, 0, 960, 1080) : QRect(960, 0, 960, 1080);
        EXPECT_TRUE(monitor.contains(frame)) << frame.x() << "," << frame.y();
        xdotool({"key", "Escape"});
        ASSERT_TRUE(resultHidden());
    }
}

// Near the bottom of the screen the panel grows up: its bottom edge stays 16 above the pointer,
// also for a short answer after a tall one.
TEST_F(InPlaceAction, GrowingUpTheBottomEdgeStaysAboveThePointer)
{
    Subject subject({"entry", "Hallo Welt", "0", "10"});
    Started app(relay, settings());
    QStringList lines;
    for (int i = 1; i <= 40; ++i)
        lines << QString::number(i);
    const QPoint pointer(600, 1000);
    for (const auto& [answer, name] : {std::pair{lines.join("\\n").toStdString(), "a tall answer"},
             std::pair{std::string("short"), "a short one after it"}}) {
        SCOPED_TRACE(name);
        relay.answer("/v1/write", streamed({answer}, 50));
        subject.focus();
        const QString window = press(pointer);
        ASSERT_FALSE(window.isEmpty());
        ASSERT_TRUE(saysSomewhere(answer == "short" ? "short" : "40", 10000));
        QRect frame;
        EXPECT_TRUE(waitFor([&] {
            frame = geometry(window);
            return frame.y() + frame.height() == pointer.y() - 16;
        }, 5000)) << frame.y() << " + " << frame.height();
        xdotool({"key", "Escape"});
        ASSERT_TRUE(resultHidden());
    }
}

// The notice goes to the monitor of the active window, not to the pointer's.
TEST_F(InPlaceAction, NoticeOnTheActiveWindowsMonitor)
{
    TwoMonitors monitors;
    Subject subject({"password", "hunter2"});
    Started app(relay, settings());
    xdotool({"windowmove", "--sync", subject.window(), "1200", "200"});
    xdotool({"windowactivate", "--sync", subject.window()});
    xdotool({"mousemove", "100", "100"});
    xdotool({"key", "--clearmodifiers", hotKey});
    QString notice;
    ASSERT_TRUE(waitFor([&] { return !(notice = noticeWindow()).isEmpty(); }, 10000)) << "no notice";
    const QRect frame = geometry(notice);
    EXPECT_GE(frame.left(), 960) << frame.x() << "," << frame.y();
    EXPECT_NEAR(frame.center().x(), 960 + 480, 2);
}
