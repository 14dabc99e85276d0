#include "App.h"
#include "Platform/Bundle.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Platform/SingleInstance.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <malloc.h>

using namespace corvane;

int main(int argc, char** argv)
{
    // Hot keys, synthetic keys and the clipboard reads are X11's: under Wayland the X11 platform
    // runs through XWayland, which needs an X display.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("corvane: no X display (DISPLAY is not set). Corvane needs an X11 session, or XWayland "
                   "under Wayland.\n",
            stderr);
        return 1;
    }
    Main::onWayland() = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Idle nearly all the time: one heap for every thread, so that what the view loader and the
    // accessibility worker once used is not held in arenas of their own.
    mallopt(M_ARENA_MAX, 1);
    platform::startLinuxPlatform();
    QApplication application(argc, argv);
    // A menu-bar application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::installLinuxPlatform(argc, argv);
    Main::yieldToRunningCopy();

    Main::installTranslations(appLanguage(), platform::Bundle::current().translationsPath());
    QApplication::setApplicationName(appName());
    Scenes scenes;
    // Only once the tray is up: the tray's own window would take the icon too, and drawing an
    // SVG icon at every size it offers costs the launch several milliseconds.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Resources/MenuMark.svg")));
    QTimer::singleShot(0, &scenes.delegate(), &Delegate::didFinishLaunching);
    application.exec();
    return 0;
}
