#pragma once

// What the settings tests do in the desktop session: start the staged application with its own
// configuration (and, when asked, its own home folder), read and press its controls over the
// accessibility bus as assistive technology does, and type on the real X server.

#include "../box-e2e/Session.h"

#include <QJsonArray>
#include <QStringList>
#include <QTemporaryDir>

#include <signal.h>

namespace corvane::test::settings {

using box::busName;
using box::requireDesktop;
using box::waitFor;
using box::xdotool;

inline const QString settingsTitle = QStringLiteral("Corvane Settings");

// One element of the accessibility tree.
struct Element {
    int depth = 0;
    QString role;
    QString name;
    QStringList states;
    QRect extents;
    QString text;
    QString description;
    bool has(const char* state) const { return states.contains(QLatin1String(state)); }
};

// The relay's answer to the status query: an account whose identifier the account tab shows.
inline RelayStandIn::Answer knownStatus()
{
    return RelayStandIn::Answer{.status = 200, .body = R"({"id":"7f3a9c21d4e8b650"})"};
}

inline QList<Element> tree(qint64 pid)
{
    QList<Element> out;
    for (const QString& line : e2e::appTree({"elements", QString::number(pid)}).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u'\t');
        if (f.size() < 7)
            continue;
        const QStringList box = f[4].split(u',');
        Element e{f[0].toInt(), f[1], f[2], f[3].split(u',', Qt::SkipEmptyParts), {}, f[5], f[6]};
        if (box.size() == 4)
            e.extents = QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt());
        out << e;
    }
    return out;
}

// The elements of the window called `title`, the window first; empty while it is not shown.
inline QList<Element> window(qint64 pid, const QString& title)
{
    const QList<Element> all = tree(pid);
    QList<Element> out;
    for (const Element& e : all) {
        if (e.depth <= 1) {
            if (!out.isEmpty())
                break;
            if (e.depth == 1 && e.name == title && e.has("showing"))
                out << e;
            continue;
        }
        if (!out.isEmpty())
            out << e;
    }
    return out;
}

inline std::optional<Element> named(const QList<Element>& elements, const QString& name)
{
    for (const Element& e : elements)
        if (e.name == name || (e.name.isEmpty() && e.text == name))
            return e;
    return std::nullopt;
}

// The element whose description is `description`: what a control shows beside its name.
inline std::optional<Element> described(const QList<Element>& elements, const QString& description)
{
    for (const Element& e : elements)
        if (e.description == description)
            return e;
    return std::nullopt;
}

// The control called `name`, passing by labels of the same name.
inline std::optional<Element> control(const QList<Element>& elements, const QString& name)
{
    for (const Element& e : elements)
        if (e.name == name && e.role != "label")
            return e;
    return std::nullopt;
}

// Every element of a window (the window first) lies wholly inside the window, at least `margin`
// in from its edges.
inline void expectInside(const QList<Element>& shown, int margin = 0)
{
    ASSERT_FALSE(shown.isEmpty());
    const QRect frame = shown.first().extents;
    const int in = margin - 1;
    for (const Element& e : shown.mid(1)) {
        if (e.extents.isEmpty())
            continue;
        EXPECT_TRUE(frame.adjusted(in, in, -in, -in).contains(e.extents))
            << e.role.toStdString() << " \"" << e.name.toStdString() << "\" at " << e.extents.x() << "," << e.extents.y()
            << " " << e.extents.width() << "x" << e.extents.height() << " outside " << frame.x() << "," << frame.y() << " "
            << frame.width() << "x" << frame.height();
    }
}

inline QString texts(const QList<Element>& elements)
{
    QStringList out;
    for (const Element& e : elements)
        out << e.name << e.text << e.description;
    return out.join(u'\n');
}

// Reads a file whole; empty when it is missing.
inline QByteArray slurp(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void spill(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// The owner of the application's bus name, which may be a copy that no test started directly.
inline qint64 ownerPid()
{
    const QString out = run(QStringLiteral("dbus-send"),
        {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.GetConnectionUnixProcessID",
            "string:" + busName});
    const auto m = QRegularExpression(QStringLiteral("uint32 (\\d+)")).match(out);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

// The staged application pointed at the relay stand-in, with its own defaults, appearance and
// environment.
class Desk {
public:
    struct Options {
        QJsonObject defaults{{"firstRunSeen", true}};
        QStringList arguments{"-showsSettings", "YES"};
        bool dark = false;
        QMap<QString, QString> environment;
        // A home folder of its own, with the start-up and data folders under it.
        bool ownHome = false;
        // The settings file as these bytes, in place of `defaults`.
        QByteArray rawDefaults;
    };

    Desk(const RelayStandIn& relay, const Options& options)
    {
        requireDesktop();
        QProcessEnvironment& env = app_.environment();
        if (options.ownHome) {
            home_ = std::make_unique<QTemporaryDir>();
            env.insert("HOME", home_->path());
            env.remove("ZDOTDIR");
            env.insert("XDG_DATA_HOME", home_->path() + "/.local/share");
            env.insert("XDG_CACHE_HOME", home_->path() + "/.cache");
        }
        for (auto it = options.environment.begin(); it != options.environment.end(); ++it)
            env.insert(it.key(), it.value());
        const QJsonObject info{{"CFBundleIdentifier", busName}, {"CFBundleName", "Corvane"},
            {"CFBundleShortVersionString", "1.0"}, {"RelayURL", relay.url()}, {"SiteURL", "https://corvane.example/%@/"}};
        spill(app_.configHome() + "/Info.json", QJsonDocument(info).toJson());
        if (!options.rawDefaults.isEmpty())
            spill(defaultsPath(), options.rawDefaults);
        else if (!options.defaults.isEmpty())
            spill(defaultsPath(), QJsonDocument(options.defaults).toJson());
        spill(app_.configHome() + "/glib-2.0/settings/keyfile",
            QStringLiteral("[org/gnome/desktop/interface]\ncolor-scheme='%1'\n").arg(options.dark ? "prefer-dark" : "default").toUtf8());
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.insert("CORVANE_INFO", app_.configHome() + "/Info.json");
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        box::setAccessibility(true);
        EXPECT_FALSE(busNameOwned(busName)) << "another copy still runs";
        app_.start(options.arguments);
        EXPECT_TRUE(waitFor([] { return busNameOwned(busName); }, 20000)) << "the application did not start";
        pid_ = app_.pid();
    }
    ~Desk()
    {
        app_.terminate();
        // A relaunched copy is not our child: end it by its own id.
        if (const qint64 other = ownerPid(); other > 0)
            ::kill(pid_t(other), SIGTERM);
        waitFor([] { return !busNameOwned(busName); }, 10000);
    }

    AppProcess& app() { return app_; }
    qint64 pid() const { return pid_; }
    // Follows a relaunch: the copy that now owns the bus name.
    void follow() { pid_ = ownerPid(); }
    QString home() const { return home_ ? home_->path() : QString(); }
    QString configHome() const { return app_.configHome(); }
    QString defaultsPath() const { return app_.configHome() + "/Corvane/" + busName + ".json"; }
    QJsonObject defaults() const { return QJsonDocument::fromJson(slurp(defaultsPath())).object(); }

    // The window's elements once `ready` holds for them; empty when it never does.
    QList<Element> await(const QString& title, const std::function<bool(const QList<Element>&)>& ready, int ms = 20000)
    {
        QList<Element> seen;
        waitFor([&] { seen = window(pid_, title); return !seen.isEmpty() && ready(seen); }, ms);
        return ready(seen) ? seen : QList<Element>();
    }
    QList<Element> await(const QString& title, const QString& name, int ms = 20000)
    {
        return await(title, [&](const QList<Element>& e) { return named(e, name).has_value(); }, ms);
    }
    // Clicks the middle of the `index`-th shown control called `name` in the window called
    // `title` (negative: from the end), as a user does with the mouse; labels are passed by.
    bool click(const QString& title, const QString& name, int index = -1)
    {
        QList<Element> found;
        for (const Element& e : window(pid_, title))
            if (e.name == name && e.role != "label" && !e.extents.isEmpty())
                found << e;
        if (index < 0)
            index += found.size();
        if (index < 0 || index >= found.size())
            return false;
        // The accessibility bus speaks in the window's logical units; the X server in pixels.
        const QRect logical = window(pid_, title).value(0).extents;
        const QRect pixels = frame(xwindow(title));
        if (logical.isEmpty() || pixels.isEmpty())
            return false;
        const double ratio = double(pixels.width()) / logical.width();
        const QPointF inside = QPointF(found[index].extents.center() - logical.topLeft()) * ratio;
        const QPoint at = pixels.topLeft() + inside.toPoint();
        xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
        xdotool({"click", "1"});
        return true;
    }
    // The name of the innermost element with keyboard focus (a tab list holds its focused tab).
    QString focused() { return e2e::appTree({"focused", QString::number(pid_)}).trimmed().section(u'\n', -1).section(u'\t', 1); }

    // The X window with this title.
    static QString xwindow(const QString& title)
    {
        return xdotool({"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"}).section(u'\n', 0, 0);
    }
    // The window's place on the screen in pixels (xdotool's own answer adds the frame's offset).
    static QRect frame(const QString& xwindow)
    {
        const QString out = run(QStringLiteral("xwininfo"), {"-id", xwindow});
        auto value = [&](const char* key) {
            const auto m = QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(key)).match(out);
            return m.hasMatch() ? m.captured(1).toInt() : 0;
        };
        return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
    }
    static void shot(const QString& title, const QString& name)
    {
        const QString w = xwindow(title);
        if (!w.isEmpty())
            run(QStringLiteral("import"), {"-window", w, box::artifacts() + "/" + name + ".png"}, 15000);
    }

private:
    AppProcess app_;
    std::unique_ptr<QTemporaryDir> home_;
    qint64 pid_ = 0;
};

} // namespace corvane::test::settings
