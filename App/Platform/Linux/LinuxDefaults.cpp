/*
 * Keeps settings in a JSON object in memory and mirrors it to one file. Launch arguments form a
 * second, read-only layer that wins on lookup and is never saved. The constructor fills both
 * layers, and each real change rewrites the file before changed is emitted. It also derives the
 * preferred languages from the environment.
 */
#include "LinuxDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace corvane::platform {

LinuxDefaults::LinuxDefaults(const QString& path, const QStringList& arguments)
    : path_(path)
    , arguments_(argumentDomain(arguments))
{
    QFile file(path_);
    // With no file yet, values_ stays empty and writes_ stays true, so the first set() creates it.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (doc.isObject()) {
        values_ = doc.object();
        return;
    }
    // An empty file holds nothing to keep.
    if (bytes.trimmed().isEmpty())
        return;
    // Valid JSON of another shape, such as an array, is not null and carries no parse error, hence
    // the separate text.
    keepAside(doc.isNull() ? error.errorString() : QStringLiteral("not an object"));
}

void LinuxDefaults::keepAside(const QString& why)
{
    // The first free name of "<file>.unreadable", "<file>.unreadable-2", ... beside it: an earlier
    // copy kept there stays as it is.
    QString kept = path_ + QStringLiteral(".unreadable");
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = path_ + QStringLiteral(".unreadable-%1").arg(n);
    // Once renamed, the path is free, and the next save() writes a new file there without touching
    // the kept copy.
    if (QFile::rename(path_, kept)) {
        qWarning("Settings in %s could not be read (%s); kept as %s, starting on the defaults", qPrintable(path_),
            qPrintable(why), qPrintable(kept));
        return;
    }
    // Where it cannot be moved aside, it is not written over either.
    writes_ = false;
    qWarning("Settings in %s could not be read (%s) nor moved aside; starting on the defaults, and changes are not "
             "saved", qPrintable(path_), qPrintable(why));
}

QVariantMap LinuxDefaults::argumentDomain(const QStringList& arguments)
{
    QVariantMap domain;
    // Starts after the program name and needs a following argument, so a trailing "-key" is
    // ignored. The word after a key is its value even with a dash: "-a -b c" gives a = "-b", and
    // "c" is passed over.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg.size() > 1 && arg.startsWith(u'-') && !arg.startsWith(QStringLiteral("--"))) {
            domain.insert(arg.mid(1), arguments[i + 1]);
            ++i;
        }
    }
    return domain;
}

QVariant LinuxDefaults::value(const QString& key) const
{
    // Argument values are strings, and they keep hiding the stored value even after set() or
    // remove() on the same key.
    const auto arg = arguments_.constFind(key);
    if (arg != arguments_.constEnd())
        return *arg;
    const auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return {};
    return it->toVariant();
}

void LinuxDefaults::set(const QString& key, const QVariant& value)
{
    const QJsonValue json = QJsonValue::fromVariant(value);
    // Storing an equal value again neither writes the file nor emits changed.
    if (values_.value(key) == json && values_.contains(key))
        return;
    values_.insert(key, json);
    save();
    emit changed(key);
}

void LinuxDefaults::remove(const QString& key)
{
    if (!values_.contains(key))
        return;
    values_.remove(key);
    save();
    emit changed(key);
}

void LinuxDefaults::save() const
{
    // The change still holds in memory for this run, and changed is still emitted.
    if (!writes_)
        return;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Restricted to the owner before any content is written; the new file replaces the old one
    // only at commit().
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(values_).toJson());
    file.commit();
}

QVariant LinuxDefaults::global(const QString&) const
{
    // The Linux desktop has no domain shared by all applications.
    return {};
}

QStringList LinuxDefaults::preferredLanguages() const
{
    return systemLanguages();
}

QStringList LinuxDefaults::systemLanguages()
{
    // gettext's order: LANGUAGE is honoured unless the locale is C, then the locale itself.
    QString locale;
    // The first variable that is not empty decides, so LC_ALL overrides the other two.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = qEnvironmentVariable(name);
        if (!locale.isEmpty())
            break;
    }
    auto identifier = [](QString entry) {
        // Drops the encoding and the modifier: "de_DE.UTF-8" becomes "de-DE".
        entry = entry.section(u'.', 0, 0).section(u'@', 0, 0);
        entry.replace(u'_', u'-');
        return entry;
    };
    QStringList languages;
    const bool plain = locale.isEmpty() || locale == u"C" || locale == u"POSIX" || locale.startsWith(u"C.");
    if (!plain) {
        for (const QString& entry : qEnvironmentVariable("LANGUAGE").split(u':', Qt::SkipEmptyParts))
            languages << identifier(entry);
        languages << identifier(locale);
    }
    // LANGUAGE "de_AT:de" with LANG "de_DE.UTF-8" gives de-AT, de, de-DE. Duplicates are kept, and
    // a plain locale gives an empty list.
    return languages;
}

} // namespace corvane::platform
