// Write-back through the running application: the in-place hot key pressed on the X server, the
// text read over the accessibility bus or from the terminal, the answer from the relay stand-in,
// Return in the result panel, and then what the target application holds. After every write-back
// that succeeds, the user's clipboard (text, HTML, a picture and a type of its own) is back byte
// for byte as its owner offered it.

#include "../inplace-e2e/Subject.h"
#include "TerminalIntegration.h"

#include <QTemporaryDir>

#include <map>

using namespace corvane;
using namespace corvane::test;
using namespace corvane::test::inplace;

namespace {

// What the clipboard offers now, type by type with its bytes.
QString clipboardDump()
{
    return run(QStringLiteral(CLIP), {"dump"}, 20000);
}

// Owns the clipboard with several types until something else takes it.
class ClipboardOwner {
public:
    ClipboardOwner()
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(CLIP), {"own"});
        EXPECT_TRUE(waitFor([&] {
            process_.waitForReadyRead(10);
            return process_.canReadLine() && process_.readLine().trimmed() == "ready";
        }, 10000)) << "the clipboard owner did not start";
    }
    ~ClipboardOwner()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }

private:
    QProcess process_;
};

class WriteBack : public Relayed {
protected:
    WriteBack() : Relayed(100) {}

    ::testing::AssertionResult answered(const QString& text) { return inplace::answered(relay, text); }
    bool replace() { return replaced(); }

    // The clipboard as the owner offers it, taken before the write-back.
    QString ownedClipboard()
    {
        QString dump;
        EXPECT_TRUE(waitFor([&] { return (dump = clipboardDump()).contains("application/x-corvane-sample"); }, 10000))
            << dump.toStdString();
        return dump;
    }

    // Every type the owner offered is offered again with the same bytes (the clipboard's new
    // owner may add the usual aliases of plain text).
    void expectClipboardBack(const QString& before)
    {
        const auto types = [](const QString& dump) {
            std::map<QString, QString> out;
            for (const QString& line : dump.split(u'\n', Qt::SkipEmptyParts))
                out[line.section(u' ', 0, 0)] = line.section(u' ', 1);
            return out;
        };
        QString after;
        const auto kept = [&] {
            const auto now = types(after = clipboardDump());
            for (const auto& [type, bytes] : types(before)) {
                const auto it = now.find(type);
                if (it == now.end() || it->second != bytes)
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(waitFor(kept, 10000)) << "before:\n" << before.toStdString() << "after:\n" << after.toStdString();
    }
};

const QString gtkTitle = QStringLiteral("corvane-writeback-gtk");
const QString qtTitle = QStringLiteral("corvane-writeback-qt");

std::unique_ptr<e2e::DrivenWindow> gtkWindow()
{
    return std::make_unique<e2e::DrivenWindow>(QStringLiteral("/usr/bin/python3"), QStringList{GTK_WINDOW, gtkTitle}, gtkTitle);
}

std::unique_ptr<e2e::DrivenWindow> qtWindow()
{
    return std::make_unique<e2e::DrivenWindow>(QStringLiteral(QT_WINDOW), QStringList{qtTitle}, qtTitle);
}

} // namespace

// The selection, with white space at both of its ends, is replaced; the white space stays and the
// text around it is untouched.
TEST_F(WriteBack, SelectionInAGtkEntryReplaced)
{
    auto window = gtkWindow();
    window->set("entry", QStringLiteral("Bitte  Hallo Welt  jetzt"));
    window->focus("entry");
    window->ask("select entry 5 19");
    ClipboardOwner owner;
    const QString before = ownedClipboard();
    Started app(relay, settings());
    window->focus("entry");
    window->ask("select entry 5 19");
    ASSERT_TRUE(answered("Hallo Welt"));
    ASSERT_TRUE(replace());
    EXPECT_TRUE(waitFor([&] { return window->text("entry") == QStringLiteral("Bitte  Hello world  jetzt"); }, 10000))
        << window->text("entry").toStdString();
    expectClipboardBack(before);
    EXPECT_TRUE(noticeWindow().isEmpty());
}

// A prompt box in a VTE terminal, read from its screen: emptied with the row chords, then the
// answer pasted in its place. Off until the focus answer names sakura's terminal when the hot key
// comes through the running application (today it has no element, and "inplace.here" shows).
TEST_F(WriteBack, PromptBoxInAVteTerminalEmptiedAndPasted)
{
    QTemporaryDir folder;
    const QString state = folder.filePath("state");
    const QString title = QStringLiteral("corvane-writeback-sakura");
    ClipboardOwner owner;
    const QString before = ownedClipboard();
    Started app(relay, settings());
    QProcess sakura;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", folder.path());
    sakura.setProcessEnvironment(environment);
    sakura.start("sakura", {"--title", title, "-c", "80", "-r", "24", "-x",
        QStringLiteral("/usr/bin/python3 %1 %2 'rewrite this|and this too'").arg(PROMPT_EDITOR, state)});
    ASSERT_TRUE(sakura.waitForStarted(5000));
    auto stateNow = [&] {
        QFile file(state);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(waitFor([&] { return stateNow().startsWith("rewrite this\nand this too\n"); }, 20000));
    const QString window =
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}).section(u'\n', 0, 0);
    xdotool({"windowactivate", "--sync", window});
    ASSERT_TRUE(answered("rewrite this and this too"));
    ASSERT_TRUE(replace());
    // Two rows: five Control-E, Control-U pairs, then the answer typed by the terminal's paste.
    EXPECT_TRUE(waitFor([&] { return stateNow() == QStringLiteral("Hello world\nEUEUEUEUEU...........") ; }, 15000))
        << stateNow().toStdString();
    expectClipboardBack(before);
    sakura.terminate();
    sakura.waitForFinished(3000);
}

// zsh in xterm with the integration installed: the hot key leaves a ticket and types Control-X
// Control-E, the helper hands over the command line, and Return in the panel puts the answer on
// the command line, which then runs like any other.
TEST_F(WriteBack, CommandLineInXtermRewrittenThroughTheHelper)
{
    QTemporaryDir root;
    const QString home = root.filePath("home");
    const QString prompts = root.filePath("prompts");
    const QString out = root.filePath("out");
    QDir().mkpath(home);
    {
        // Each prompt leaves a mark; the application fills the empty block when it starts.
        QFile zshrc(home + "/.zshrc");
        ASSERT_TRUE(zshrc.open(QIODevice::WriteOnly));
        zshrc.write("PS1='%% '\nprecmd() { print -n . >> " + prompts.toUtf8() + " }\n" +
            QByteArray(TerminalIntegration::start.data(), qsizetype(TerminalIntegration::start.size())) + "\n" +
            QByteArray(TerminalIntegration::end.data(), qsizetype(TerminalIntegration::end.size())) + "\n");
    }
    const QMap<QString, QString> environment{
        {"ZDOTDIR", home}, {"XDG_DATA_HOME", root.filePath("data")}, {"XDG_CACHE_HOME", root.filePath("cache")}};
    relay.answer("/v1/write", streamed({"echo ersetzt > ", out.toStdString()}, 100));
    ClipboardOwner owner;
    const QString clipboard = ownedClipboard();
    Started app(relay, settings(), false, environment);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(root.filePath("data/Corvane/Terminal/integration.zsh")); }, 10000))
        << "the integration was not installed again at start";

    const QString title = QStringLiteral("corvane-writeback-xterm");
    QProcess xterm;
    QProcessEnvironment terminalEnvironment = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it)
        terminalEnvironment.insert(it.key(), it.value());
    xterm.setProcessEnvironment(terminalEnvironment);
    xterm.start("xterm", {"-title", title, "-e", "zsh", "-i"});
    const QString window = xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}).section(u'\n', 0, 0);
    ASSERT_FALSE(window.isEmpty());
    xdotool({"windowactivate", "--sync", window});
    const auto marks = [&] { return QFileInfo(prompts).size(); };
    ASSERT_TRUE(waitFor([&] { return marks() > 0; }, 20000)) << "no prompt";
    xdotool({"type", "--delay", "20", "echo draft words"});

    ASSERT_TRUE(answered("echo draft words"));
    EXPECT_FALSE(QFile::exists(root.filePath("cache/" + busName + "/terminal/pending")));
    const qint64 before = marks();
    ASSERT_TRUE(replace());
    // The keyboard is the terminal's again; the rewritten line runs.
    ASSERT_TRUE(waitFor([&] { return xdotool({"getactivewindow"}) == window; }, 10000));
    xdotool({"key", "Return"});
    EXPECT_TRUE(waitFor([&] { return QFile::exists(out) && marks() > before; }, 15000));
    QFile written(out);
    written.open(QIODevice::ReadOnly);
    EXPECT_EQ(written.readAll(), "ersetzt\n");
    // The answer went over the bridge: the clipboard was never touched.
    expectClipboardBack(clipboard);
    xterm.kill();
    xterm.waitForFinished(3000);
}

// A Qt line edit with the caret in it and nothing selected: the whole text is replaced, the white
// space around it kept. Off until the focus answer names the line edit (the same wait as the VTE
// case).
TEST_F(WriteBack, WholeQtFieldReplaced)
{
    ClipboardOwner owner;
    const QString before = ownedClipboard();
    Started app(relay, settings());
    auto window = qtWindow();
    window->set("line", QStringLiteral("  Guten Morgen  "));
    window->focus("line");
    ASSERT_TRUE(answered("Guten Morgen"));
    ASSERT_TRUE(replace());
    EXPECT_TRUE(waitFor([&] { return window->text("line") == QStringLiteral("  Hello world  "); }, 10000))
        << window->text("line").toStdString();
    expectClipboardBack(before);
    EXPECT_TRUE(noticeWindow().isEmpty());
}

// A text view holding about 10 MB with a word selected near its end: the selection is read over
// the accessibility bus while the bulky text is still on its way, and replaced in place; the view
// is never asked to copy (the route for text that could not be read).
TEST_F(WriteBack, WordInAVeryLargeTextViewReplaced)
{
    auto window = gtkWindow();
    const QString line = QStringLiteral("Eine Zeile mit etwas Text darin.\n");
    const int lines = 10 * 1024 * 1024 / int(line.size());
    const qint64 at = qint64(lines) * line.size();
    const QByteArray encoded = (line.repeated(lines) + QStringLiteral("Bitte Hallo Welt jetzt")).toUtf8().toBase64();
    ASSERT_EQ(window->ask("set long " + encoded, 120000), "ok");
    Started app(relay, settings());
    window->focus("long");
    ASSERT_EQ(window->ask("select long " + QByteArray::number(at + 6) + " " + QByteArray::number(at + 16), 60000), "ok");
    ASSERT_EQ(window->ask("settle", 120000), "ok");
    ASSERT_TRUE(answered("Hallo Welt"));
    ASSERT_TRUE(replace());
    const QByteArray tail = "part long " + QByteArray::number(at) + " " + QByteArray::number(at + 23);
    const auto part = [&] { return QString::fromUtf8(QByteArray::fromBase64(window->ask(tail, 60000).mid(5))); };
    EXPECT_TRUE(waitFor([&] { return part() == QStringLiteral("Bitte Hello world jetzt"); }, 20000)) << part().toStdString();
    EXPECT_EQ(window->ask("copies"), "copies 0") << "the text came by Ctrl+C";
    EXPECT_TRUE(noticeWindow().isEmpty());
}

// The field changes between the read and Return: nothing is typed into it, the notice says the
// text moved, and the answer waits on the clipboard. Without a focus element the text comes by
// Ctrl+C, whose answer is pasted wherever the focus is: off until the focus answer is sound.
TEST_F(WriteBack, FieldEditedBeforeReturnLeavesTheAnswerOnTheClipboard)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<e2e::DrivenWindow>()> open;
        QByteArray field;
    };
    const Case cases[] = {
        {"GTK entry", gtkWindow, "entry"},
        {"Qt line edit", qtWindow, "line"},
    };
    Started app(relay, settings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = c.open();
        window->set(c.field, QStringLiteral("Guten Morgen"));
        window->focus(c.field);
        ASSERT_TRUE(answered("Guten Morgen"));
        // As long as before, so that selecting the old length still succeeds.
        window->set(c.field, QStringLiteral("Guten Abend!"));
        ASSERT_TRUE(replace());
        EXPECT_TRUE(noticed(QStringLiteral("writeback-moved-") + c.field));
        EXPECT_TRUE(waitFor([] { return clipboardDump().contains("UTF8_STRING " + QByteArray("Hello world").toHex()); },
            10000)) << clipboardDump().toStdString();
        EXPECT_EQ(window->text(c.field).toStdString(), "Guten Abend!");
        EXPECT_TRUE(waitFor([] { return noticeWindow().isEmpty(); }, 10000));
    }
}
