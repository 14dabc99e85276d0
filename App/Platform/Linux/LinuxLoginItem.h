#pragma once

#include "Platform/LoginItem.h"

#include <QString>

namespace corvane::platform {

// An XDG autostart entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
class LinuxLoginItem final : public LoginItem {
public:
    LinuxLoginItem(QString identifier, QString name, QString executable);
    bool enabled() const override;
    bool registerItem() override;
    bool unregisterItem() override;

    QString path() const;
    // The Exec value for one program path, quoted as desktop entries require.
    static QString execValue(const QString& program);

private:
    QString identifier_;
    QString name_;
    QString executable_;
};

} // namespace corvane::platform
