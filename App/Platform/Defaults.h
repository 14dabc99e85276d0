#pragma once

#include "Platform.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace corvane::platform {

// User defaults: the application's persistent domain, searched after the argument domain
// ("-key value" launch arguments), which is never written.
class Defaults : public QObject, public Installed<Defaults> {
    Q_OBJECT
public:
    virtual ~Defaults() = default;

    // Argument domain first, then the persistent domain; invalid when absent.
    virtual QVariant value(const QString& key) const = 0;
    virtual bool contains(const QString& key) const { return value(key).isValid(); }
    // Whether the persistent domain alone holds the key.
    virtual bool persistent(const QString& key) const { return value(key).isValid(); }
    virtual void set(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    // A value of the system-wide domain shared by all applications; invalid when absent.
    virtual QVariant global(const QString& key) const = 0;
    // The system's preferred languages as language identifiers, in the user's order.
    virtual QStringList preferredLanguages() const = 0;

    // Booleans as the argument domain spells them: YES/NO, true/false, 1/0.
    bool boolValue(const QString& key) const;
    // The value when it is a string, else empty.
    std::optional<QString> string(const QString& key) const;

signals:
    void changed(const QString& key);
};

} // namespace corvane::platform
