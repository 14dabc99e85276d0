#pragma once

#include "Platform.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace corvane::platform {

// What the application knows of its own package: identity, information dictionary, resources.
class Bundle : public Installed<Bundle> {
public:
    virtual ~Bundle() = default;
    // None when running outside an installed tree.
    virtual std::optional<QString> identifier() const = 0;
    // An information-dictionary value ("RelayURL", "SiteURL", "CFBundleName",
    // "CFBundleShortVersionString", ...); invalid when absent. Values keep their JSON type.
    virtual QVariant info(const QString& key) const = 0;
    virtual QString resourcesPath() const = 0;
    // The terminal helper executable.
    virtual QString helperPath() const = 0;
    // The path that relaunching or reopening this application starts.
    virtual QString launchPath() const = 0;
    // Localisation names the bundle ships (each translation table once per file found).
    virtual QStringList localizations() const = 0;
    // The folder holding the compiled translation tables.
    virtual QString translationsPath() const = 0;
};

} // namespace corvane::platform
