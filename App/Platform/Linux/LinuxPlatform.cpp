/*
 * Creates one Linux object for each platform interface and registers it through that interface's
 * install. The early look-up is a separate step that involves only the workspace service. The
 * settings store gets a path worked out from the environment together with the command line, and
 * the login item comes last because it is built from the installed bundle.
 */
#include "LinuxPlatform.h"

#include "LinuxAccessibility.h"
#include "LinuxAnnouncer.h"
#include "LinuxBundle.h"
#include "LinuxDefaults.h"
#include "LinuxKeyGrabber.h"
#include "LinuxKeyboard.h"
#include "LinuxLanguageRecognizer.h"
#include "LinuxLoginItem.h"
#include "LinuxPasteboard.h"
#include "LinuxPermission.h"
#include "LinuxProcesses.h"
#include "LinuxSecretStore.h"
#include "LinuxSingleInstance.h"
#include "LinuxWorkspace.h"

#include "CorvaneConfig.h"

#include <QDir>
#include <QStandardPaths>

namespace corvane::platform {

namespace {

QString defaultsPath()
{
    // Unset and empty are treated alike: with a home of /home/a, the settings then go under
    // /home/a/.config/Corvane.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Corvane/") + QString::fromUtf8(config::bundleIdentifier) + QStringLiteral(".json");
}

} // namespace

void startLinuxPlatform()
{
    LinuxWorkspace::lookUpEarly();
}

void installLinuxPlatform(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Installed for the life of the process.
    Bundle::install(new LinuxBundle);
    Defaults::install(new LinuxDefaults(defaultsPath(), arguments));
    Processes::install(new LinuxProcesses);
    SecretStore::install(new LinuxSecretStore);
    SingleInstance::install(new LinuxSingleInstance);
    Workspace::install(new LinuxWorkspace);
    KeyGrabber::install(new LinuxKeyGrabber);
    Pasteboard::install(new LinuxPasteboard);
    Keyboard::install(new LinuxKeyboard);
    Permission::install(new LinuxPermission);
    LanguageRecognizer::install(new LinuxLanguageRecognizer);
    Announcer::install(new LinuxAnnouncer);
    Accessibility::install(new LinuxAccessibility);
    // Needs Bundle::install to have run above. The built-in identifier stands in when the bundle
    // reports none.
    const Bundle& bundle = Bundle::current();
    LoginItem::install(new LinuxLoginItem(bundle.identifier().value_or(QString::fromUtf8(config::bundleIdentifier)),
        bundle.info(QStringLiteral("CFBundleName")).toString(), bundle.launchPath()));
    // No update framework: the distribution's packages update the application.
}

} // namespace corvane::platform
