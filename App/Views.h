#pragma once

// Everything drawn with Qt Quick: the floating panels, the notice and the windows written in QML.
// Its code is a module of its own, loaded once the tray is up (or on first use), so that the
// launch does not wait for Qt Quick, Qt QML and their libraries to be loaded and bound.

#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>

class QObject;
class QQuickWindow;
class QWindow;

namespace corvane {

class Panel;

class Views {
public:
    using Context = QList<std::pair<QString, QVariant>>;

    // The views, loaded on first use.
    static Views& current();

    virtual ~Views() = default;

    // A hidden panel hosting `source` at `width`; `properties` go to its root item.
    virtual std::unique_ptr<Panel> panel(int width, const QUrl& source, const QVariantMap& properties) = 0;

    // A window that sizes itself to the root item of `source`, hidden.
    virtual std::unique_ptr<QWindow> sized(const QUrl& source) = 0;
    // Sets the properties of such a window's root item; returns the item's own size rounded up,
    // none when the view did not load.
    virtual std::optional<QSize> fill(QWindow& window, const QVariantMap& properties) = 0;

    // Loads the QML window `source` with `context` as its context properties, into an engine that
    // `owner` keeps; the window, or null when it did not load.
    virtual QQuickWindow* load(std::unique_ptr<QObject>& owner, const QUrl& source, const Context& context) = 0;
    // Changes one context property of an engine made by `load`.
    virtual void setContext(QObject& owner, const QString& name, const QVariant& value) = 0;
};

} // namespace corvane
