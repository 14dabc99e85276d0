/*
 * Starts the program at login by keeping a desktop entry in the user's autostart directory. The
 * file is the only state: enabled() reads it afresh, registerItem() replaces it whole and
 * unregisterItem() deletes it, all at the place path() computes.
 */
#include "LinuxLoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace corvane::platform {

LinuxLoginItem::LinuxLoginItem(QString identifier, QString name, QString executable)
    : identifier_(std::move(identifier))
    , name_(std::move(name))
    , executable_(std::move(executable))
{
}

QString LinuxLoginItem::path() const
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // XDG ignores a relative XDG_CONFIG_HOME, so do we.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + identifier_ + QStringLiteral(".desktop");
}

// A missing or unreadable file means disabled; a readable one means enabled unless its main group
// says Hidden=true.
bool LinuxLoginItem::enabled() const
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A desktop's own settings may switch the entry off with Hidden=true in place of removing it.
    bool inEntry = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            // Other groups, such as actions, may have keys of their own, which must not count.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry || !line.startsWith("Hidden"))
            continue;
        // The prefix test above also lets through longer names, so the exact key is compared here.
        // Trimming accepts "Hidden = true".
        const QByteArray key = line.left(line.indexOf('=')).trimmed();
        if (key == "Hidden" && line.mid(line.indexOf('=') + 1).trimmed() == "true")
            return false;
    }
    return true;
}

QString LinuxLoginItem::execValue(const QString& program)
{
    // Quoted arguments escape ", `, $ and \ with a backslash; the key file format then doubles
    // every backslash again.
    QString quoted;
    // For /opt/50%/a$b the loop gives a\$b, the percent step 50%%, and the doubling a\\$b, all
    // inside quotes. Doubling comes last so that it covers the escapes added here; a literal
    // backslash ends up as four.
    for (const QChar ch : program) {
        if (ch == u'"' || ch == u'`' || ch == u'$' || ch == u'\\')
            quoted += u'\\';
        quoted += ch;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    quoted = u'"' + quoted + u'"';
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return quoted;
}

bool LinuxLoginItem::registerItem()
{
    const QString target = path();
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return false;
    // Written to a temporary file and moved into place by commit(), so a failed write leaves the
    // old entry intact.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The three values are filled in by one arg() call, so a percent sign and digit inside a name
    // or path is not taken for a placeholder.
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nIcon=%3\n"
                                        "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n")
                             .arg(name_.isEmpty() ? identifier_ : name_, execValue(executable_), identifier_);
    if (file.write(text.toUtf8()) < 0)
        return false;
    return file.commit();
}

bool LinuxLoginItem::unregisterItem()
{
    QFile file(path());
    // Nothing to remove counts as success, so the call can be repeated.
    if (!file.exists())
        return true;
    return file.remove();
}

} // namespace corvane::platform
