#pragma once

// The staged application started as a separate process inside the desktop session, with its own
// configuration folder, for end-to-end tests.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace corvane::test {

class AppProcess {
public:
    // `home` is shared by copies that must see the same defaults.
    explicit AppProcess(const QString& configHome = {});
    ~AppProcess();

    QProcessEnvironment& environment() { return environment_; }
    void start(const QStringList& arguments = {});
    bool running() const;
    // Waits for the process to end; false when it is still running after `ms`.
    bool waitForExit(int ms);
    int exitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    qint64 pid() const { return process_.processId(); }
    void terminate();
    QString configHome() const { return configHome_; }

    static QString executable();

private:
    std::unique_ptr<QTemporaryDir> ownConfig_;
    QString configHome_;
    QProcessEnvironment environment_;
    QProcess process_;
};

// Whether the test runs inside scripts/desktop-session (a display and a session bus).
bool inDesktopSession();

// Polls `condition` every 50 ms without running the event loop; false when `ms` pass first.
bool waitUntil(const std::function<bool()>& condition, int ms);

// Runs a program to its end and returns its standard output; empty on failure.
QString run(const QString& program, const QStringList& arguments, int timeoutMs = 5000);

// Whether the session bus has an owner for `name`.
bool busNameOwned(const QString& name);

// Visible X windows whose title is exactly `title`.
QStringList windowsNamed(const QString& title);

} // namespace corvane::test
