// The in-place hot key of the running application with the terminal integration on, pressed on
// the X server while an xterm is in front: the keys reach a zsh of the integration and the coding
// assistant it started, however the assistant was started; anything else in a terminal (bash,
// vim, a zsh started before the integration, a program under a window class of its own) gets the
// notice of a terminal without the integration and not one key.

#include "../inplace-e2e/Subject.h"
#include "ShellFiles.h"
#include "TerminalIntegration.h"

#include "../../TerminalHelper/Helper.h"

#include <QDir>
#include <QTemporaryDir>

using namespace corvane;
using namespace corvane::test;
using namespace corvane::test::inplace;

namespace {

const QString withoutIntegration = QStringLiteral("Select the text in the terminal, or turn on the terminal integration.");

class TerminalKeys : public Relayed {
protected:
    TerminalKeys() : Relayed(100) {}

    void SetUp() override
    {
        Relayed::SetUp();
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(home());
        QDir().mkpath(file("bin"));
        QDir().mkpath(home() + "/proj");
        // Each prompt of a shell with the integration leaves a mark.
        rc = "PS1='%% '\nprecmd() { print -n . >> " + file("prompts").toUtf8() + "; }\npath=(" +
            file("bin").toUtf8() + " $path)\n";
        application = {{"ZDOTDIR", home()}, {"XDG_DATA_HOME", file("data")}, {"XDG_CACHE_HOME", file("cache")}};
        terminal = application;
        terminal.insert("HOME", home());
    }

    void TearDown() override
    {
        for (auto& process : terminals) {
            process->kill();
            process->waitForFinished(3000);
        }
    }

    QString home() const { return root.filePath("home"); }
    QString file(const QString& name) const { return root.filePath(name); }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
    static QByteArray read(const QString& path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // The start-up file with the block, which the application fills when it starts.
    void integrationOn(const QByteArray& more = {})
    {
        write(home() + "/.zshrc", rc + more + QByteArray(TerminalIntegration::start.data()) + "\n" +
            QByteArray(TerminalIntegration::end.data()) + "\n");
    }

    std::unique_ptr<Started> startApplication()
    {
        auto app = std::make_unique<Started>(relay, settings(), false, application);
        EXPECT_TRUE(waitFor([&] { return QFile::exists(file("data/Corvane/Terminal/integration.zsh")); }, 10000))
            << "the integration was not installed again at start";
        return app;
    }

    // An xterm in front with the terminal's environment, running `command`.
    QString startXterm(const QStringList& options, const QStringList& command, const QMap<QString, QString>& extra = {})
    {
        static int count = 0;
        const QString title = QStringLiteral("corvane-keys-%1").arg(++count);
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment inside = QProcessEnvironment::systemEnvironment();
        for (const QMap<QString, QString>* values : std::initializer_list<const QMap<QString, QString>*>{&terminal, &extra})
            for (auto it = values->begin(); it != values->end(); ++it)
                inside.insert(it.key(), it.value());
        process->setProcessEnvironment(inside);
        process->start("xterm", options + QStringList{"-title", title, "-e"} + command);
        const QString window =
            xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}).section(u'\n', 0, 0);
        terminals.push_back(std::move(process));
        if (!window.isEmpty())
            xdotool({"windowactivate", "--sync", window});
        return window;
    }

    qint64 prompts() const { return QFileInfo(file("prompts")).size(); }

    // Presses the hot key; true when the notice of a terminal without the integration came, and
    // nothing went to the relay.
    bool refusedWithoutIntegration()
    {
        xdotool({"key", "--clearmodifiers", hotKey});
        QStringList heard;
        const bool said = waitFor([&] {
            for (const QString& line : noticeLines())
                if (!heard.contains(line))
                    heard << line;
            return heard.contains(withoutIntegration);
        }, 15000);
        EXPECT_TRUE(said) << heard.join(" / ").toStdString();
        EXPECT_TRUE(resultWindow().isEmpty());
        EXPECT_TRUE(writes(relay).empty());
        waitFor([] { return noticeWindow().isEmpty(); }, 10000);
        return said;
    }

    // Presses the hot key, waits for the request for `text` and the finished answer, and presses
    // Return in the panel until it closes.
    bool rewritten(const QString& text) { return answered(relay, text) && replaced(); }

    QTemporaryDir root;
    QByteArray rc;
    QMap<QString, QString> application, terminal;
    std::vector<std::unique_ptr<QProcess>> terminals;
};

// Logs each SIGINT it gets; leaves a mark once its handler is in place.
const char* interruptLogger = R"(
import signal, sys, time
log, ready = sys.argv[1], sys.argv[2]
signal.signal(signal.SIGINT, lambda *_: open(log, "a").write("SIGINT\n"))
open(ready, "w").close()
while True:
    time.sleep(0.1)
)";

} // namespace

// Drop-down and scratchpad terminals run under a class of their own. Neither the class nor the
// instance name may be one the table knows: the window's process drives a terminal with a job in
// front, and Ctrl+C would interrupt it.
TEST_F(TerminalKeys, ATerminalUnderAClassOfItsOwnGetsNoInterrupt)
{
    integrationOn();
    write(file("logger.py"), interruptLogger);
    auto app = startApplication();
    const QStringList classes[] = {{"-class", "Scratchpad"}, {"-name", "dropdown", "-class", "Dropdown"}};
    for (const QStringList& options : classes) {
        SCOPED_TRACE(options.join(' ').toStdString());
        QFile::remove(file("ready"));
        const QString window =
            startXterm(options, {"/usr/bin/python3", file("logger.py"), file("interrupts"), file("ready")});
        ASSERT_FALSE(window.isEmpty());
        ASSERT_TRUE(waitFor([&] { return QFile::exists(file("ready")); }, 15000));
        EXPECT_TRUE(refusedWithoutIntegration());
        QThread::msleep(300);
        EXPECT_EQ(read(file("interrupts")), "");
    }
}

// Ctrl-X Ctrl-E is edit-and-execute in bash: with EDITOR=true the half-typed line would run at
// once. Nothing may run.
TEST_F(TerminalKeys, BashRunsNothing)
{
    integrationOn();
    auto app = startApplication();
    const QString window = startXterm({}, {"bash", "--norc", "--noprofile", "-i"}, {{"EDITOR", "true"}, {"PS1", "$ "}});
    ASSERT_FALSE(window.isEmpty());
    QThread::msleep(500);
    xdotool({"type", "--delay", "20", "touch " + file("ran")});
    QThread::msleep(300);
    EXPECT_TRUE(refusedWithoutIntegration());
    QThread::msleep(1000);
    EXPECT_FALSE(QFile::exists(file("ran")));
}

// Ctrl-X in vim decrements the number under or after the cursor.
TEST_F(TerminalKeys, VimLeavesTheFileUnchanged)
{
    integrationOn();
    write(file("count.txt"), "count 10\n");
    auto app = startApplication();
    const QString window = startXterm({}, {"vim", "-u", "NONE", "-N", "-n", file("count.txt")});
    ASSERT_FALSE(window.isEmpty());
    QThread::msleep(800);
    EXPECT_TRUE(refusedWithoutIntegration());
    xdotool({"windowactivate", "--sync", window});
    xdotool({"type", "--delay", "20", ":wq\n"});
    ASSERT_TRUE(waitFor([&] { return terminals.back()->state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(read(file("count.txt")), "count 10\n");
}

// A zsh that started before the integration was switched on never loaded it; whatever its own
// binding of the keys would do, it gets none of them.
TEST_F(TerminalKeys, AZshStartedBeforeTheSwitchGetsNoKeys)
{
    write(home() + "/.zshrc", rc + "_mark() { print -n keys >> " + file("marked").toUtf8() +
        "; }\nzle -N _mark\nbindkey '^X^E' _mark\n");
    const QString window = startXterm({}, {"zsh", "-i"});
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(waitFor([&] { return prompts() > 0; }, 20000)) << "no prompt";
    integrationOn("_mark() { print -n keys >> " + file("marked").toUtf8() + "; }\nzle -N _mark\nbindkey '^X^E' _mark\n");
    auto app = startApplication();
    xdotool({"windowactivate", "--sync", window});
    xdotool({"type", "--delay", "20", "echo before the switch"});
    EXPECT_TRUE(refusedWithoutIntegration());
    QThread::msleep(500);
    EXPECT_FALSE(QFile::exists(file("marked")));
}

// A zsh of the integration: the command line goes to the relay, comes back rewritten and runs.
TEST_F(TerminalKeys, AShellOfTheIntegrationGetsItsLineRewritten)
{
    integrationOn();
    relay.answer("/v1/write", streamed({"echo ersetzt > ", file("out").toStdString()}, 100));
    auto app = startApplication();
    const QString window = startXterm({}, {"zsh", "-i"});
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(waitFor([&] { return prompts() > 0; }, 20000)) << "no prompt";
    xdotool({"type", "--delay", "20", "echo draft words"});
    ASSERT_TRUE(rewritten("echo draft words"));
    const qint64 before = prompts();
    ASSERT_TRUE(waitFor([&] { return xdotool({"getactivewindow"}) == window; }, 10000));
    xdotool({"key", "Return"});
    EXPECT_TRUE(waitFor([&] { return QFile::exists(file("out")) && prompts() > before; }, 15000));
    EXPECT_EQ(read(file("out")), "ersetzt\n");
}

// The coding assistant, however the command line starts it, opens the notepad on the keys, and
// only its reply is rewritten.
TEST_F(TerminalKeys, TheAssistantGetsItsDraftRewrittenHoweverItIsStarted)
{
    integrationOn();
    const std::string header(Helper::notepadHeader), marker(Helper::notepadMarker);
    spill(file("bin/claude").toStdString(), assistantScript, 0755);
    spill(file("bin/template").toStdString(), header + "The earlier answer.\n" + marker + "meine Antwort");
    auto app = startApplication();
    const QString commands[] = {"VISUAL=vi claude " + file("draft.md"), "cd ~/proj && claude " + file("draft.md")};
    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        QFile::remove(file("ready"));
        QFile::remove(file("after"));
        const qint64 before = prompts();
        const QString window = startXterm({}, {"zsh", "-i"});
        ASSERT_FALSE(window.isEmpty());
        ASSERT_TRUE(waitFor([&] { return prompts() > before; }, 20000)) << "no prompt";
        xdotool({"type", "--delay", "20", command});
        xdotool({"key", "Return"});
        // The stand-in reads keys from now on.
        ASSERT_TRUE(waitFor([&] { return QFile::exists(file("ready")); }, 15000));
        ASSERT_TRUE(rewritten("meine Antwort"));
        ASSERT_TRUE(waitFor([&] { return QFile::exists(file("after")); }, 15000));
        EXPECT_EQ(read(file("after")).toStdString(), header + "The earlier answer.\n" + marker + "Hello world");
        terminals.back()->kill();
        terminals.back()->waitForFinished(3000);
    }
}
