// The platform layer as the application runs it: a hot key grabbed on the root window and, on each
// press (while the keys are still down), one in-place focus question of the window in front.
// Prints "ready" once the accessibility bus listens, then one line per press:
//   FRONT_PID FOCUS_PID ROLE VALUE_BASE64     ("-" for what is absent)
// Ends when its standard input closes.

#include "InPlaceReading.h"
#include "Platform/Linux/LinuxAccessibility.h"
#include "Platform/Linux/LinuxKeyGrabber.h"
#include "Platform/Linux/LinuxWorkspace.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cstdio>
#include <unistd.h>

using namespace corvane;
using namespace corvane::platform;

namespace {

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    LinuxWorkspace workspace;
    LinuxAccessibility accessibility;
    LinuxKeyGrabber keys;
    Workspace::install(&workspace);
    Accessibility::install(&accessibility);
    const KeyCombo hotKey {Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier};
    if (!keys.grab(hotKey)) {
        say("taken");
        return 1;
    }
    const QDeadlineTimer listening(10000);
    while (!accessibility.tracking() && !listening.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }

    QObject::connect(&keys, &KeyGrabber::pressed, [&](const KeyCombo& combo) {
        if (!(combo == hotKey))
            return;
        const auto front = workspace.front();
        const auto focus = InPlaceReading::keyboard(front ? front->pid : 0);
        const auto seen = focus.element && front && focus.pid == front->pid ? InPlaceReading::look(focus.element) : std::nullopt;
        const QByteArray role = seen && seen->role ? seen->role->toUtf8() : QByteArray("-");
        const QByteArray value = seen && seen->value ? seen->value->toUtf8().toBase64() : QByteArray("-");
        say(QByteArray::number(front ? front->pid : 0) + ' ' + QByteArray::number(focus.pid) + ' ' + role + ' '
            + (value.isEmpty() ? QByteArray("=") : value));
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            application.quit();
    });
    say("ready");
    const int status = application.exec();
    keys.release(hotKey);
    Accessibility::install(nullptr);
    Workspace::install(nullptr);
    return status;
}
