/*
 * Works out where the running program and its resources lie and answers questions about them. The
 * constructor resolves the paths and loads the JSON dictionary once; the getters then work from
 * those members, except that the list of localizations is read from disk on each call.
 */
#include "LinuxBundle.h"

#include "CorvaneConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace corvane::platform {

LinuxBundle::LinuxBundle()
{
    // Works before the application object exists, unlike QCoreApplication::applicationDirPath().
    executable_ = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QDir bin = QFileInfo(executable_).dir();
    // With the executable at /opt/app/bin/corvane this gives /opt/app/share/corvane; cleanPath
    // folds the ".." textually, so the directory need not exist.
    resources_ = QDir::cleanPath(bin.filePath(QStringLiteral("../share/corvane")));
    libexec_ = QDir::cleanPath(bin.filePath(QStringLiteral("../libexec/corvane")));

    // Tests point the application at their own dictionary.
    QString path = qEnvironmentVariable("CORVANE_INFO");
    if (path.isEmpty())
        path = resources_ + QStringLiteral("/Info.json");
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        // A file that is missing, malformed or not an object leaves hasInfo_ false, which makes
        // identifier() absent and every info() lookup an invalid QVariant.
        if (doc.isObject()) {
            info_ = doc.object();
            hasInfo_ = true;
        }
    }
}

std::optional<QString> LinuxBundle::identifier() const
{
    // Outside an installed tree there is no bundle, hence no identity to share.
    if (!hasInfo_)
        return std::nullopt;
    return QString::fromUtf8(config::bundleIdentifier);
}

QVariant LinuxBundle::info(const QString& key) const
{
    const auto it = info_.constFind(key);
    if (it == info_.constEnd())
        return {};
    return it->toVariant();
}

QString LinuxBundle::helperPath() const
{
    return libexec_ + QStringLiteral("/CorvaneBridge");
}

QString LinuxBundle::translationsPath() const
{
    return resources_ + QStringLiteral("/translations");
}

QStringList LinuxBundle::localizations() const
{
    QStringList names;
    const auto files = QDir(translationsPath()).entryList({QStringLiteral("corvane_*.qm")}, QDir::Files, QDir::Name);
    // Strips the 8 characters of "corvane_" and the 3 of ".qm": "corvane_de.qm" has 13, so 2
    // remain, "de".
    for (const QString& file : files)
        names << file.mid(8, file.size() - 8 - 3);
    return names;
}

} // namespace corvane::platform
