// The in-place hot key in the applications people write in, started for real in the desktop
// session with their accessibility on: the text the relay stand-in receives, and what the
// application holds after Return in the result panel. Each application starts once per suite.

#include "../inplace-e2e/Subject.h"

#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using namespace corvane::test::inplace;

namespace {

// What app.py answers about an application's accessible elements.
QString app(const QStringList& arguments)
{
    return run(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(APP_PY)} + arguments, 70000);
}

QString textOf(const QString& name, const QString& what)
{
    return app({"text", name, what});
}

// These applications answer the accessibility bus in their own time. On a machine busy with other
// work a first press can meet the 0.3 s time-out and be refused with a notice, which loses nothing
// and is what the time-out is for; a user presses again, and so does the test, once, saying so.
// A press that asked the relay anything is judged as it is.
::testing::AssertionResult answeredHere(const RelayStandIn& relay, const QString& text)
{
    const auto writes = [&] {
        const auto requests = relay.requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto& request) { return request.path == "/v1/write"; });
    };
    const auto before = writes();
    auto first = answered(relay, text);
    if (first || writes() != before || !resultWindow().isEmpty())
        return first;
    std::printf("the first press was refused (%s); pressed again\n", first.message());
    waitFor([] { return noticeWindow().isEmpty(); }, 10000);
    return answered(relay, text);
}

// One application started for a whole suite, ended by its pid.
class Program {
public:
    Program(const QString& program, const QStringList& arguments, const QMap<QString, QString>& environment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = environment.begin(); it != environment.end(); ++it)
            env.insert(it.key(), it.value());
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(artifacts() + "/" + QFileInfo(program).fileName() + ".log");
        // A group of its own, so that the helpers it starts (LibreOffice's soffice.bin, the
        // browsers' renderers) end with it.
        process_.setChildProcessModifier([] { ::setsid(); });
        process_.start(program, arguments);
        process_.waitForStarted(10000);
    }
    ~Program()
    {
        const pid_t group = pid_t(process_.processId());
        if (group > 0)
            ::kill(-group, SIGTERM);
        if (!process_.waitForFinished(5000) && group > 0)
            ::kill(-group, SIGKILL);
        process_.waitForFinished(3000);
    }

private:
    QProcess process_;
};

class RealApp : public Relayed {
protected:
    RealApp() : Relayed(100) {}

    // The application's text becomes `expected`; no notice says the text moved.
    void expectText(const QString& name, const QString& what, const QString& expected, const char* shot)
    {
        QString now;
        const bool became = waitFor([&] { return (now = textOf(name, what)) == expected; }, 15000);
        if (!became)
            shotOf(xdotool({"getactivewindow"}), QString::fromLatin1(shot));
        EXPECT_TRUE(became) << "holds \"" << now.toStdString() << "\", expected \"" << expected.toStdString() << "\"";
        EXPECT_TRUE(noticeWindow().isEmpty()) << "a notice showed";
    }
};

// One application of a suite: its files in a folder of their own, started once for the suite.
template <class App>
class Launched : public RealApp {
protected:
    // Writes `files` into the folder, starts the program with the arguments `arguments` gives for
    // the folder, and waits until `what` shows on the accessibility bus.
    static void launch(const QMap<QString, QByteArray>& files, const QString& name,
        const std::function<QStringList(const QTemporaryDir&)>& arguments, const QString& what,
        const QMap<QString, QString>& environment = {})
    {
        folder = new QTemporaryDir;
        for (auto it = files.begin(); it != files.end(); ++it) {
            QFile out(folder->filePath(it.key()));
            out.open(QIODevice::WriteOnly);
            out.write(it.value());
        }
        program = new Program(name, arguments(*folder), environment);
        ready = app({"wait", App::name, what}).trimmed() == "ready";
    }
    static void TearDownTestSuite()
    {
        delete program;
        delete folder;
    }
    void SetUp() override
    {
        RealApp::SetUp();
        ASSERT_TRUE(ready) << App::name.toStdString() << " never showed its text on the accessibility bus";
    }
    static inline QTemporaryDir* folder = nullptr;
    static inline Program* program = nullptr;
    static inline bool ready = false;
};

// Firefox ESR with its accessibility on: a page with a textarea, an input and a mail-style
// editor (a contenteditable of paragraphs).
class Firefox : public Launched<Firefox> {
public:
    static void SetUpTestSuite()
    {
        // As root Firefox's sandbox cannot start; the tests run as root on CI.
        // The profile opens no first-run pages and reaches for no network, which would keep it
        // busy (and slow to answer) while the tests run.
        launch({{"page.html", R"(<!doctype html><html><head><meta charset="utf-8"><title>Compose</title></head><body>
<textarea id="area" rows="4" cols="40">  Guten Morgen  </textarea>
<input id="line" value=" Guten Tag ">
<div id="mail" contenteditable="true"><p>Erster Absatz hier.</p><p>Zweiter Absatz Wort.</p></div>
</body></html>)"}, {"user.js", R"(user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.safebrowsing.update.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("app.normandy.enabled", false);
)"}}, "firefox-esr", [](const QTemporaryDir& folder) {
            return QStringList{"--no-remote", "--new-instance", "--profile", folder.path(),
                QUrl::fromLocalFile(folder.filePath("page.html")).toString()};
        }, "body", {{"MOZ_DISABLE_CONTENT_SANDBOX", "1"}, {"MOZ_DISABLE_RDD_SANDBOX", "1"}, {"MOZ_DISABLE_GMP_SANDBOX", "1"},
                {"MOZ_DISABLE_SOCKET_PROCESS_SANDBOX", "1"}, {"GNOME_ACCESSIBILITY", "1"}});
    }
    static inline const QString name = QStringLiteral("Firefox");
};

// A textarea and an input with the caret only: the whole text is rewritten and the spaces around
// it stay. (Firefox applies a new selection a moment after it is asked.)
TEST_F(Firefox, CaretOnlyFieldsRewrittenWhole)
{
    Started corvane(relay, settings());
    struct Case {
        const char* what;
        const char* before;
        const char* core;
        const char* after;
    };
    const Case cases[] = {
        {"textarea", "  Guten Morgen  ", "Guten Morgen", "  Hello world  "},
        {"input", " Guten Tag ", "Guten Tag", " Hello world "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(textOf(name, c.what), c.before);
        ASSERT_EQ(app({"caret", name, c.what, "3"}).trimmed(), "done");
        ASSERT_TRUE(answeredHere(relay, c.core));
        ASSERT_TRUE(replaced());
        expectText(name, c.what, c.after, "apps-firefox-field");
    }
}

// A word selected in the second paragraph of the editor: that word goes to the relay, never the
// paragraphs' placeholders, and is replaced; the rest of the editor stays. The caret alone in a
// paragraph: that paragraph. The word is selected with the keys from a caret put there over
// AT-SPI (Firefox gives no screen position of text under Xvfb to double-click at): a selection set
// over AT-SPI in a paragraph was seen dropped during the hot key's focus changes, which a
// selection made with the keys survives.
TEST_F(Firefox, MailEditorWordAndParagraph)
{
    Started corvane(relay, settings());
    ASSERT_EQ(textOf(name, "body/1"), "Zweiter Absatz Wort.");
    ASSERT_EQ(app({"caret", name, "body/1", "8"}).trimmed(), "done");
    xdotool({"key", "shift+ctrl+Right"});
    QThread::msleep(300);
    ASSERT_TRUE(answeredHere(relay, "Absatz"));
    ASSERT_TRUE(replaced());
    expectText(name, "body/1", "Zweiter Hello world Wort.", "apps-firefox-word");
    EXPECT_EQ(textOf(name, "body/0"), "Erster Absatz hier.");

    ASSERT_EQ(app({"caret", name, "body/0", "4"}).trimmed(), "done");
    ASSERT_TRUE(answeredHere(relay, "Erster Absatz hier."));
    ASSERT_TRUE(replaced());
    expectText(name, "body/0", "Hello world", "apps-firefox-paragraph");
    EXPECT_EQ(textOf(name, "body/1"), "Zweiter Hello world Wort.");
}

// Chromium with its renderer accessibility on: a textarea offers Text without EditableText.
class Chromium : public Launched<Chromium> {
public:
    static void SetUpTestSuite()
    {
        // The flags keep it from reaching for the network, which this machine does not have.
        launch({{"page.html", R"(<!doctype html><html><head><meta charset="utf-8"><title>Compose</title></head><body>
<textarea id="area" rows="4" cols="40">Bitte Hallo Welt jetzt</textarea></body></html>)"}}, "chromium", [](const QTemporaryDir& folder) {
            return QStringList{"--no-sandbox", "--force-renderer-accessibility", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
            "--disable-gpu", "--password-store=basic", "--user-data-dir=" + folder.filePath("profile"),
                QUrl::fromLocalFile(folder.filePath("page.html")).toString()};
        }, "textarea");
    }
    static inline const QString name = QStringLiteral("Chromium");
};

TEST_F(Chromium, TextareaSelectionReplaced)
{
    Started corvane(relay, settings());
    ASSERT_EQ(app({"select", name, "textarea", "6", "16"}).trimmed(), "done");
    ASSERT_TRUE(answeredHere(relay, "Hallo Welt"));
    ASSERT_TRUE(replaced());
    expectText(name, "textarea", "Bitte Hello world jetzt", "apps-chromium");
}

// LibreOffice Writer through its GTK 3 interface, which carries its accessibility.
class Writer : public Launched<Writer> {
public:
    static void SetUpTestSuite()
    {
        launch({{"letter.txt", "Erster Absatz hier.\nZweiter Absatz Wort.\n"}}, "soffice", [](const QTemporaryDir& folder) {
            return QStringList{"--writer", "--norestore", "--nologo",
                "-env:UserInstallation=" + QUrl::fromLocalFile(folder.filePath("profile")).toString(),
                folder.filePath("letter.txt")};
        }, "paragraph/1", {{"SAL_USE_VCLPLUGIN", "gtk3"}});
    }
    static inline const QString name = QStringLiteral("soffice");
};

// Writer gives up its window's focus for the hot key's grab and then takes it back, element by
// element: the caret's paragraph is what it has once it did.
TEST_F(Writer, SelectionAndCaretParagraph)
{
    Started corvane(relay, settings());
    ASSERT_EQ(app({"select", name, "paragraph/1", "8", "14"}).trimmed(), "done");
    ASSERT_TRUE(answeredHere(relay, "Absatz"));
    ASSERT_TRUE(replaced());
    expectText(name, "paragraph/1", "Zweiter Hello world Wort.", "apps-writer-selection");

    ASSERT_EQ(app({"caret", name, "paragraph/0", "3"}).trimmed(), "done");
    ASSERT_TRUE(answeredHere(relay, "Erster Absatz hier."));
    ASSERT_TRUE(replaced());
    expectText(name, "paragraph/0", "Hello world", "apps-writer-paragraph");
    EXPECT_EQ(textOf(name, "paragraph/1"), "Zweiter Hello world Wort.");
}

// KWrite, a KTextEditor application: its editor offers Text without EditableText, and its
// completion popup takes the focus without saying it gave it back.
class KWrite : public Launched<KWrite> {
public:
    static void SetUpTestSuite()
    {
        launch({{"notes.txt", "Bitte Hallo Welt jetzt\n"}}, "kwrite",
            [](const QTemporaryDir& folder) { return QStringList{folder.filePath("notes.txt")}; }, "editor",
            {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}, {"QT_QPA_PLATFORM", "xcb"}});
    }
    static inline const QString name = QStringLiteral("kwrite");
};

TEST_F(KWrite, SelectionReplacedThenAfterTheCompletionPopup)
{
    Started corvane(relay, settings());
    ASSERT_EQ(app({"select", name, "editor", "6", "16"}).trimmed(), "done");
    ASSERT_TRUE(answeredHere(relay, "Hallo Welt"));
    ASSERT_TRUE(replaced());
    expectText(name, "editor", "Bitte Hello world jetzt\n", "apps-kwrite-selection");

    // A new line whose word opens the completion popup, closed with Escape; then the caret at the
    // second character of the line. The whole text is the field's and is rewritten once.
    ASSERT_EQ(app({"caret", name, "editor", "24"}).trimmed(), "done");
    xdotool({"type", "--delay", "120", "Bit"});
    QThread::msleep(1500);
    xdotool({"key", "Escape"});
    xdotool({"key", "Home"});
    xdotool({"key", "Right"});
    QThread::msleep(500);
    ASSERT_TRUE(answeredHere(relay, "Bitte Hello world jetzt\nBit"));
    ASSERT_TRUE(replaced());
    expectText(name, "editor", "Hello world", "apps-kwrite-popup");
}

} // namespace
