#pragma once

// What the end-to-end suites share in the desktop session: waiting on the real X server, driving
// it with xdotool, the screenshots folder, the application's accessibility tree, the GTK windows the application reads and pastes into
// (scripts built on gtkwindow.py beside this file), and the scaled screens.

#include "AppProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

// Failed comparisons of window ids and texts print the text, not its bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace corvane::test::e2e {

inline bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(30);
    }
    return true;
}

inline QString xdotool(const QStringList& arguments)
{
    return run(QStringLiteral("xdotool"), arguments, 10000).trimmed();
}

inline QString artifacts()
{
    const QString dir = QDir::cleanPath(QStringLiteral(CORVANE_STAGE_DIR "/../artifacts"));
    QDir().mkpath(dir);
    return dir;
}

inline void requireDesktop()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_FAIL() << "run inside scripts/desktop-session";
}

// What apptree.py beside this file answers about the application's accessibility tree.
inline QString appTree(const QStringList& arguments)
{
    return run(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(CORVANE_SOURCE_DIR "/tests/support/e2e/apptree.py")} + arguments,
        20000);
}

// Hands each whole line a helper process has printed so far to `take`, without its newline.
template <typename Take>
void readLines(QProcess& process, Take take)
{
    process.waitForReadyRead(10);
    while (process.canReadLine())
        take(QString::fromUtf8(process.readLine()).chopped(1));
}

// A GTK window in its own process, started from a script built on gtkwindow.py: it is up once
// the script says READY, reports its field as "TEXT:<text>", answers "clip" with the clipboard and
// copies from code on "copy".
class GtkWindow {
public:
    GtkWindow(const QString& script, const QStringList& arguments, const QString& title)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + arguments);
        EXPECT_TRUE(waitFor([&] { return drain(), ready_; }, 15000)) << "the GTK window did not start";
        window_ = xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}).section(u'\n', 0, 0);
        focus();
    }
    ~GtkWindow()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    GtkWindow(const GtkWindow&) = delete;
    GtkWindow& operator=(const GtkWindow&) = delete;

    void focus() { xdotool({"windowactivate", "--sync", window_}); }
    QString text()
    {
        drain();
        return text_;
    }
    QString clipboard()
    {
        clip_.reset();
        process_.write("clip\n");
        waitFor([&] { return drain(), clip_.has_value(); }, 5000);
        return clip_.value_or(QStringLiteral("<no answer>"));
    }
    // Puts `text` on the clipboard from the window's own code, without a key event.
    bool copy(const QString& text)
    {
        copied_ = false;
        process_.write("copy " + text.toUtf8() + "\n");
        return waitFor([&] { return drain(), copied_; }, 5000);
    }
    QString window() const { return window_; }
    qint64 pid() const { return process_.processId(); }

private:
    void drain()
    {
        readLines(process_, [this](const QString& line) {
            if (line == "READY")
                ready_ = true;
            else if (line.startsWith("TEXT:"))
                text_ = line.mid(5);
            else if (line.startsWith("CLIP:"))
                clip_ = line.mid(5);
            else if (line == "COPIED")
                copied_ = true;
        });
    }
    QProcess process_;
    bool ready_ = false;
    QString text_;
    std::optional<QString> clip_;
    bool copied_ = false;
    QString window_;
};

// The desktop's X resources merged with `lines` for as long as this lives (Xft.dpi as GNOME sets
// it at 200 %).
class Resources {
public:
    explicit Resources(const QString& lines)
    {
        if (lines.isEmpty())
            return;
        QProcess xrdb;
        xrdb.start(QStringLiteral("xrdb"), {"-merge"});
        xrdb.waitForStarted(5000);
        xrdb.write(lines.toUtf8());
        xrdb.closeWriteChannel();
        xrdb.waitForFinished(5000);
        set_ = true;
    }
    ~Resources()
    {
        if (set_)
            run("xrdb", {"-remove"});
    }

private:
    bool set_ = false;
};

// The two ways a desktop scales the 1920x1080 test screen to 2x (960x540 logical).
struct Scaled {
    const char* name;
    QMap<QString, QString> environment;
    QString resources;
    // For screenshot names.
    const char* how;
};

inline const Scaled scaledScreens[] = {
    {"QT_SCALE_FACTOR=2", {{"QT_SCALE_FACTOR", "2"}}, {}, "factor"},
    {"Xft.dpi 192", {}, QStringLiteral("Xft.dpi: 192\n"), "dpi"},
};

// A window in its own process driven over stdin, one line a command and one line an answer:
// focus NAME, set NAME BASE64, select NAME START END, text NAME.
class DrivenWindow {
public:
    DrivenWindow(const QString& program, const QStringList& arguments, const QString& title)
        : title_(title)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // On the desktop even when the tests run offscreen.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        process_.setProcessEnvironment(environment);
        process_.start(program, arguments);
        EXPECT_EQ(next(30000), "ready") << "the window did not start";
        window_ = xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}).section(u'\n', 0, 0);
    }
    ~DrivenWindow()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    QByteArray ask(const QByteArray& command, int ms = 10000)
    {
        process_.write(command + '\n');
        return next(ms);
    }
    void set(const QByteArray& name, const QString& text) { ask("set " + name + " " + text.toUtf8().toBase64()); }
    QString text(const QByteArray& name)
    {
        const QByteArray answer = ask("text " + name);
        return answer.startsWith("text") ? QString::fromUtf8(QByteArray::fromBase64(answer.mid(5))) : "<no answer>";
    }
    // In front with `name` holding the keyboard.
    void focus(const QByteArray& name)
    {
        xdotool({"windowactivate", "--sync", window_});
        ask("focus " + name);
    }
    QString window() const { return window_; }
    qint64 pid() const { return process_.processId(); }

private:
    QByteArray next(int ms)
    {
        QByteArray line;
        waitFor([&] {
            process_.waitForReadyRead(10);
            if (process_.canReadLine())
                line = process_.readLine().trimmed();
            return !line.isEmpty() || process_.state() == QProcess::NotRunning;
        }, ms);
        return line;
    }

    QString title_;
    QProcess process_;
    QString window_;
};

} // namespace corvane::test::e2e
