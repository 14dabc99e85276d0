#include "LinuxAnnouncer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace corvane::platform {

namespace {

// The spoken text as an alert object that belongs to the window.
class Spoken final : public QObject {
public:
    using QObject::QObject;
};

class SpokenInterface final : public QAccessibleObject {
public:
    SpokenInterface(Spoken* object, QString text, QWindow* window)
        : QAccessibleObject(object), text_(std::move(text)), window_(window) {}
    QAccessibleInterface* parent() const override
    {
        return window_ ? QAccessible::queryAccessibleInterface(window_) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name || t == QAccessible::Description ? text_ : QString();
    }
    QAccessible::Role role() const override { return QAccessible::AlertMessage; }
    QAccessible::State state() const override { return {}; }

private:
    QString text_;
    QPointer<QWindow> window_;
};

constexpr auto readableFor = std::chrono::seconds(10);

} // namespace

void LinuxAnnouncer::announce(const QString& text, QWindow* window)
{
    if (!QAccessible::isActive() || text.isEmpty())
        return;
    if (!window)
        window = QGuiApplication::focusWindow();
    // Owned by the window (or the application), so nothing outlives them at exit.
    QObject* owner = window ? static_cast<QObject*>(window) : QCoreApplication::instance();
    auto* spoken = new Spoken(owner);
    auto* iface = new SpokenInterface(spoken, text, window);
    QAccessible::registerAccessibleInterface(iface);
    // The bus bridge drops alert events but passes a shown object on as state-changed:showing,
    // which screen readers speak for alerts.
    QAccessibleEvent shown(iface, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    // A screen reader reads the alert's name after the event, from a queue that lags on a busy
    // desktop; the interface goes with the object.
    QTimer::singleShot(readableFor, spoken, [spoken, iface] {
        QAccessibleEvent hidden(iface, QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&hidden);
        delete spoken;
    });
}

} // namespace corvane::platform
