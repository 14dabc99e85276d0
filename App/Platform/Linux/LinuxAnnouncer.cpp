#include "LinuxAnnouncer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QGuiApplication>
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
    QWindow* window_;
};

} // namespace

void LinuxAnnouncer::announce(const QString& text, QWindow* window)
{
    if (!QAccessible::isActive() || text.isEmpty())
        return;
    if (!window)
        window = QGuiApplication::focusWindow();
    auto* spoken = new Spoken(window);
    auto* iface = new SpokenInterface(spoken, text, window);
    QAccessible::registerAccessibleInterface(iface);
    QAccessibleEvent event(iface, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
    // The interface goes with the object, once the bridge has read it.
    spoken->deleteLater();
}

} // namespace corvane::platform
