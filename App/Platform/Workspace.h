#pragma once

#include "Platform.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <optional>

namespace corvane::platform {

// Geometry here is in desktop coordinates with y growing upward: the origin is the bottom-left
// corner of the first screen, as the placement rules are written.
class Workspace : public QObject, public Installed<Workspace> {
    Q_OBJECT
public:
    struct Application {
        qint64 pid = 0;
        QString identifier; // empty when unknown
    };
    struct Screen {
        QRectF frame;
        QRectF visibleFrame; // without panels and docks
    };

    virtual ~Workspace() = default;
    virtual std::optional<Application> front() = 0;
    // Brings this application forward, ignoring other applications.
    virtual void activate() = 0;
    virtual bool open(const QUrl& address) = 0;
    // The first screen is the one whose bottom-left corner is the origin.
    virtual QList<Screen> screens() = 0;
    virtual QPointF mouseLocation() = 0;
    virtual bool reduceMotion() = 0;
};

} // namespace corvane::platform
