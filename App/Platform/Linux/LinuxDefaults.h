#pragma once

#include "Platform/Defaults.h"

#include <QJsonObject>
#include <QVariantMap>

namespace corvane::platform {

// The persistent domain is a JSON file, so that values keep their types (a list stays a list,
// a Boolean a Boolean). Written whole and atomically on every change.
class LinuxDefaults final : public Defaults {
    Q_OBJECT
public:
    LinuxDefaults(const QString& path, const QStringList& arguments);

    QVariant value(const QString& key) const override;
    bool persistent(const QString& key) const override { return values_.contains(key); }
    void set(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QVariant global(const QString& key) const override;
    QStringList preferredLanguages() const override;

    // "-key value" pairs of the launch arguments.
    static QVariantMap argumentDomain(const QStringList& arguments);
    // LANGUAGE, then the locale variables, as language identifiers ("de-DE").
    static QStringList systemLanguages();

private:
    void save() const;
    // Moves a file that cannot be read out of the way, under a name beside it that says so.
    void keepAside(const QString& why);

    QString path_;
    QVariantMap arguments_;
    QJsonObject values_;
    // False while an unreadable file that could not be moved aside holds the place.
    bool writes_ = true;
};

} // namespace corvane::platform
