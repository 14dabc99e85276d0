/*
 * Reads and sets the accessibility switch on the session bus, and opens a desktop's accessibility
 * settings. A check is one blocking property read; when it finds the switch off and prompting was
 * asked for, a second blocking call turns it on. Nothing is kept between calls, so each check asks
 * the bus again.
 */
#include "LinuxPermission.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

namespace corvane::platform {

namespace {

const QString service = QStringLiteral("org.a11y.Bus");
const QString path = QStringLiteral("/org/a11y/bus");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString status = QStringLiteral("org.a11y.Status");
const QString enabled = QStringLiteral("IsEnabled");
// The bus answers at once when it runs; a missing bus must not hold the main thread.
constexpr int timeoutMs = 500;

bool isEnabled()
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, properties, QStringLiteral("Get"));
    call << status << enabled;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMs);
    // An error, a timeout or an empty reply counts as not enabled, so a session without the bus
    // reads as not trusted.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

void enable()
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, properties, QStringLiteral("Set"));
    // Set takes its value as a variant, so the bool is wrapped to match the call's signature.
    call << status << enabled << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMs);
}

} // namespace

bool LinuxPermission::trusted(bool prompt)
{
    if (isEnabled())
        return true;
    if (prompt)
        enable();
    // Still false after enable(), whose reply is not looked at; only a later call can report the
    // new state.
    return false;
}

void LinuxPermission::openSettings()
{
    // The desktops that have an accessibility settings page; elsewhere there is nothing to open.
    const QList<QPair<QString, QStringList>> pages = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("universal-access")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_access")}},
    };
    for (const auto& [program, arguments] : pages) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty()) {
            QProcess::startDetached(found, arguments);
            return;
        }
    }
}

} // namespace corvane::platform
