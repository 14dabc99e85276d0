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
    enum class Claim {
        ours, // this process is now the copy that later starts find and wake
        held, // another copy holds it
        unavailable, // no way to tell (no session bus): start without a check
    };
    // Makes this process the copy that later starts find and wake, unless another copy already is.
    // Taking it is one step, so two copies started at once cannot both win.
    virtual Claim claim(const QString& identifier) = 0;

signals:
    void reopenRequested();
};

} // namespace corvane::platform
