#pragma once

#include "Platform.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <optional>

namespace corvane::platform {

// Geometry here is in desktop coordinates with y growing upward: the origin is the bottom-left
// corner of the first screen, as the placement rules are written. Units are the window system's
// logical ones (what windows are positioned in), never a scaled screen's physical pixels.
class Workspace : public QObject, public Installed<Workspace> {
    Q_OBJECT
public:
    struct Application {
        qint64 pid = 0;
        QString identifier; // empty when unknown
        // The window's instance name (WM_CLASS), where the desktop has one; empty when unknown.
        QString instance{};
    };
    struct Screen {
        QRectF frame;
        QRectF visibleFrame; // without panels and docks
        bool main = false; // the desktop's primary screen
    };

    virtual ~Workspace() = default;
    virtual std::optional<Application> front() = 0;
    // Brings this application forward, ignoring other applications.
    virtual void activate() = 0;
    virtual bool open(const QUrl& address) = 0;
    // The first screen is the one whose bottom-left corner is the origin.
    virtual QList<Screen> screens() = 0;
    virtual QPointF mouseLocation() = 0;
    // The frame of the window the desktop holds active (the one with the keyboard); none when
    // there is none or it cannot be read.
    virtual std::optional<QRectF> activeFrame() { return std::nullopt; }
    virtual bool reduceMotion() = 0;

    // The window that has the keyboard now, to give it back when our panel hides; 0 when unknown.
    virtual quint64 focusedWindow() { return 0; }
    // Gives the keyboard to a window that focusedWindow() named.
    virtual void focus(quint64 window) { Q_UNUSED(window); }
    // Whether the window system gives the keyboard to `window` right now; false when unknown.
    virtual bool hasKeyboard(quint64 window) { Q_UNUSED(window); return false; }
    // A desktop point (y up) in the window system's logical coordinates (y down from the top-left).
    virtual QPointF native(const QPointF& point)
    {
        const QList<Screen> all = screens();
        return QPointF(point.x(), (all.isEmpty() ? 0.0 : all.first().frame.height()) - point.y());
    }
    // Whether the desktop asks for dark colours.
    virtual bool darkAppearance() { return false; }
    // The colour the desktop's panel writes its text in, when the desktop tells it or its panel
    // is dark whatever the appearance; none when unknown.
    virtual std::optional<QColor> panelText() { return std::nullopt; }
    // Whether a compositor draws windows, so that a window's transparent pixels show what is
    // behind it (without one they show black).
    virtual bool composited() { return true; }
    // Tells the user something through the desktop's notifications, when it has them.
    virtual void notify(const QString& title, const QString& text) { Q_UNUSED(title); Q_UNUSED(text); }

signals:
    // The desktop's colour scheme changed.
    void appearanceChanged();
};

} // namespace corvane::platform
