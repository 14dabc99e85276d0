/*
 * Keeps to one running copy per session through a name on the D-Bus session bus. claim exports an
 * object and then tries to take the name; running looks up the process that owns it, and reopen
 * calls Activate on that process, where it arrives as the reopenRequested signal. Both sides
 * derive the object's path with objectPath, so they must pass the same identifier.
 */
#include "LinuxSingleInstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace corvane::platform {

namespace {

class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationAdaptor(QObject* parent, SingleInstance* owner)
        : QDBusAbstractAdaptor(parent)
        , owner_(owner)
    {
    }

public slots:
    // Answered at once: the caller is a starting copy waiting to exit, and the reopen may load a
    // window first.
    void Activate(const QVariantMap&) { QMetaObject::invokeMethod(owner_, &SingleInstance::reopenRequested, Qt::QueuedConnection); }
    // The list to open is not used; the call counts as a plain activation.
    void Open(const QStringList&, const QVariantMap&) { Activate({}); }
    void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {}

private:
    SingleInstance* owner_;
};

} // namespace

// Path elements may hold only letters, digits and underscores: "org.demo.my-app" becomes
// "/org/demo/my_app".
QString LinuxSingleInstance::objectPath(const QString& identifier)
{
    QString path = identifier;
    path.replace(u'.', u'/').replace(u'-', u'_');
    return u'/' + path;
}

QList<SingleInstance::Copy> LinuxSingleInstance::running(const QString& identifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {};
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon->isServiceRegistered(identifier).value())
        return {};
    // The owner may quit between the two calls; the reply is then an error and no copy is
    // reported.
    const QDBusReply<uint> pid = daemon->servicePid(identifier);
    if (!pid.isValid())
        return {};
    return {Copy{qint64(pid.value()), true}};
}

bool LinuxSingleInstance::reopen(const QString& identifier, const Copy&)
{
    QDBusMessage call = QDBusMessage::createMethodCall(identifier, objectPath(identifier),
        QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    call << QVariantMap();
    // Blocks for up to 2000 ms; a timeout or an error reply gives false.
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    return answer.type() == QDBusMessage::ReplyMessage;
}

SingleInstance::Claim LinuxSingleInstance::claim(const QString& identifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Claim::unavailable;
    // The object first, so that a copy that finds the name can wake this one at once.
    if (!exported_) {
        // Qt exports the adaptors that are children of the registered object, so the adaptor is
        // attached to it before registration.
        auto* exported = new QObject(this);
        new ApplicationAdaptor(exported, this);
        exported_ = bus.registerObject(objectPath(identifier), exported);
    }
    // A copy that loses does not queue, so it cannot become the owner later unnoticed.
    const auto reply = bus.interface()->registerService(identifier, QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid())
        return Claim::unavailable;
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? Claim::ours : Claim::held;
}

} // namespace corvane::platform

#include "LinuxSingleInstance.moc"
