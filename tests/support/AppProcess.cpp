/*
 * Runs the staged application as a child process for tests and observes it from outside with
 * command-line tools. The constructor prepares the environment, start() hands it to the process,
 * and the destructor ends a child that still runs. The bus and window queries go through run(),
 * whose empty result on failure reads as "not owned" or "no windows".
 */
#include "AppProcess.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

namespace corvane::test {

QString AppProcess::executable()
{
#ifdef CORVANE_STAGE_DIR
    return QStringLiteral(CORVANE_STAGE_DIR "/bin/corvane");
#else
    return {};
#endif
}

AppProcess::AppProcess(const QString& configHome)
    : environment_(QProcessEnvironment::systemEnvironment())
{
    if (configHome.isEmpty()) {
        // Held as a member so the folder outlives each run of the process; a caller that passes
        // its own folder can share settings between instances.
        ownConfig_ = std::make_unique<QTemporaryDir>();
        configHome_ = ownConfig_->path();
    } else {
        configHome_ = configHome;
    }
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome_);
    // xdotool finds only X11 windows, so the application must not pick Wayland.
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment_.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    environment_.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

AppProcess::~AppProcess()
{
    terminate();
}

void AppProcess::start(const QStringList& arguments)
{
    process_.setProcessEnvironment(environment_);
    process_.start(executable(), arguments);
    if (!process_.waitForStarted(5000))
        qWarning("could not start %s: %s", qPrintable(executable()), qPrintable(process_.errorString()));
}

bool AppProcess::running() const
{
    return process_.state() != QProcess::NotRunning;
}

bool AppProcess::waitForExit(int ms)
{
    if (!running())
        return true;
    // waitForFinished() returns false for a process that has already ended, hence the check above.
    return process_.waitForFinished(ms);
}

void AppProcess::terminate()
{
    if (!running())
        return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

bool inDesktopSession()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

bool waitUntil(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // Tested after the condition, so even a limit of 0 checks once. The sleep runs no event
        // loop: a condition that needs this thread's queued events never comes true.
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

QString run(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    // Also false when the program cannot start; the exit code is not looked at.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool busNameOwned(const QString& name)
{
    const QString out = run(QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
            QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
    return out.contains(QStringLiteral("boolean true"));
}

QStringList windowsNamed(const QString& title)
{
    // xdotool takes a regular expression: unescaped, the parentheses in "Notes (1)" would form a
    // group, and unanchored, longer titles would match too.
    const QString pattern = u'^' + QRegularExpression::escape(title) + u'$';
    return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern})
        .split(u'\n', Qt::SkipEmptyParts);
}

} // namespace corvane::test
