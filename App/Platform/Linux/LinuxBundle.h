/*
 * Describes the directory tree around the running executable, with paths and dictionary fixed at
 * construction and read through const getters.
 */
#pragma once

#include "Platform/Bundle.h"

#include <QJsonObject>

namespace corvane::platform {

// The staged or installed tree around the executable: bin/corvane, share/corvane, libexec/corvane.
class LinuxBundle final : public Bundle {
public:
    LinuxBundle();
    std::optional<QString> identifier() const override;
    QVariant info(const QString& key) const override;
    QString resourcesPath() const override { return resources_; }
    QString helperPath() const override;
    QString launchPath() const override { return executable_; }
    QStringList localizations() const override;
    QString translationsPath() const override;

private:
    QString executable_;
    QString resources_;
    QString libexec_;
    QJsonObject info_;
    // Set once a JSON object was loaded, even an empty one, which info_ alone could not tell.
    bool hasInfo_ = false;
};

} // namespace corvane::platform
