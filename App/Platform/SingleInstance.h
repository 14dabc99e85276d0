#pragma once

#include "Platform.h"

#include <QList>
#include <QObject>
#include <QString>

namespace corvane::platform {

// Other running copies of this application, and the reopen request that wakes one.
class SingleInstance : public QObject, public Installed<SingleInstance> {
    Q_OBJECT
public:
    struct Copy {
        qint64 pid = 0;
        bool reachable = false; // whether it can be asked to reopen
    };

    virtual ~SingleInstance() = default;
    // The running copies with this identifier, in the system's order.
    virtual QList<Copy> running(const QString& identifier) = 0;
    // Asks a running copy to reopen; false when it could not be reached.
    virtual bool reopen(const QString& identifier, const Copy& copy) = 0;
    // Makes this process the copy that later starts find and wake.
    virtual bool listen(const QString& identifier) = 0;

signals:
    void reopenRequested();
};

} // namespace corvane::platform
