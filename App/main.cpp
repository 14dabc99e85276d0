#include "App.h"
#include "Platform/Bundle.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Platform/SingleInstance.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <QTranslator>

using namespace corvane;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // A menu-bar application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::installLinuxPlatform(argc, argv);

    Main::yieldToRunningCopy();
    if (const auto identifier = platform::Bundle::current().identifier())
        platform::SingleInstance::current().listen(*identifier);

    QTranslator translator;
    if (translator.load(QStringLiteral("corvane_") + appLanguage(), platform::Bundle::current().translationsPath()))
        QCoreApplication::installTranslator(&translator);
    QApplication::setApplicationName(appName());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Resources/MenuMark.svg")));

    Scenes scenes;
    QTimer::singleShot(0, &scenes.delegate(), &Delegate::didFinishLaunching);
    application.exec();
    return 0;
}
