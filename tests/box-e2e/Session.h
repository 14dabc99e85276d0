#pragma once

// What the compose-box tests do in the desktop session: start the application against the relay
// stand-in, drive the real X server with xdotool, and watch a GTK field.

#include "AppProcess.h"
#include "CorvaneConfig.h"
#include "RelayStandIn.h"
#include "e2e/Desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

namespace corvane::test::box {

using e2e::artifacts;
using e2e::requireDesktop;
using e2e::waitFor;
using e2e::xdotool;

inline const QString busName = QString::fromUtf8(config::bundleIdentifier);
inline const QString boxTitle = QStringLiteral("^Corvane Box$");

inline QString here(const QString& file)
{
    return QStringLiteral(CORVANE_SOURCE_DIR "/tests/box-e2e/") + file;
}

// The visible compose box window, empty when it is not shown.
inline QString boxWindow()
{
    return xdotool({"search", "--onlyvisible", "--name", boxTitle}).section(u'\n', 0, 0);
}

inline QRect geometry(const QString& window)
{
    const QString out = xdotool({"getwindowgeometry", "--shell", window});
    auto value = [&](const char* key) {
        const auto m = QRegularExpression(QStringLiteral("%1=(-?\\d+)").arg(key)).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
}

inline void shot(const QString& name)
{
    const QString window = boxWindow();
    if (window.isEmpty())
        return;
    run(QStringLiteral("import"), {"-window", window, artifacts() + "/" + name + ".png"}, 15000);
}

// Every accessible name and text under the application's AT-SPI tree.
inline QString accessibleTexts()
{
    return e2e::appTree({"texts"});
}

// The GTK window with one field, owning the clipboard with `clip`.
class Field : public e2e::GtkWindow {
public:
    explicit Field(const QString& clip, const QString& title = QStringLiteral("Field"), QPoint at = {100, 600})
        : GtkWindow(here("field.py"), {clip, title, QString::number(at.x()), QString::number(at.y())}, title)
    {
    }
};

// The staged application with its own configuration, pointed at the stand-in.
class Started {
public:
    Started(const RelayStandIn& relay, const QJsonObject& initial = {{"firstRunSeen", true}}, bool dark = false,
        const QMap<QString, QString>& environment = {})
    {
        for (auto it = environment.begin(); it != environment.end(); ++it)
            app_.environment().insert(it.key(), it.value());
        QJsonObject info{{"CFBundleIdentifier", busName}, {"CFBundleName", "Corvane"},
            {"CFBundleShortVersionString", "1.0"}, {"RelayURL", relay.url()}};
        infoPath_ = app_.configHome() + "/Info.json";
        write(infoPath_, QJsonDocument(info).toJson());
        write(app_.configHome() + "/Corvane/" + busName + ".json", QJsonDocument(initial).toJson());
        // The desktop's colour scheme, from a settings file of the application's own.
        setGnomeDark(dark);
        app_.environment().insert("GSETTINGS_BACKEND", "keyfile");
        app_.environment().insert("CORVANE_INFO", infoPath_);
        app_.environment().insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        app_.start();
        EXPECT_TRUE(waitFor([] { return busNameOwned(busName); }, 15000)) << "the application did not start";
        // The hot key is stored when its name is created, just before it is grabbed.
        EXPECT_TRUE(waitFor([&] { return defaults().contains("shortcut.openBox"); }, 15000)) << "no hot key stored";
        QThread::msleep(300);
    }
    ~Started()
    {
        app_.terminate();
        waitFor([] { return !busNameOwned(busName); }, 5000);
    }
    AppProcess& app() { return app_; }
    // GNOME's colour-scheme key, as the settings file the application reads gives it.
    void setGnomeDark(bool dark)
    {
        write(app_.configHome() + "/glib-2.0/settings/keyfile",
            QStringLiteral("[org/gnome/desktop/interface]\ncolor-scheme='%1'\n").arg(dark ? "prefer-dark" : "default").toUtf8());
    }
    QJsonObject defaults() const
    {
        QFile file(app_.configHome() + "/Corvane/" + busName + ".json");
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }

private:
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }
    AppProcess app_;
    QString infoPath_;
};

// Two side-by-side monitors on the one X screen, for as long as this lives.
class TwoMonitors {
public:
    TwoMonitors()
    {
        run("xrandr", {"--setmonitor", "corvane-left", "960/254x1080/286+0+0", "screen"});
        run("xrandr", {"--setmonitor", "corvane-right", "960/254x1080/286+960+0", "none"});
    }
    ~TwoMonitors()
    {
        run("xrandr", {"--delmonitor", "corvane-right"});
        run("xrandr", {"--delmonitor", "corvane-left"});
    }
};

inline RelayStandIn::Answer streamed(const std::vector<std::string>& pieces, int gapMs = 100)
{
    RelayStandIn::Answer answer;
    answer.contentType = "text/event-stream";
    for (const std::string& piece : pieces)
        answer.steps.push_back({RelayStandIn::data(R"({"text":")" + piece + R"("})"), std::chrono::milliseconds(gapMs)});
    answer.steps.push_back({RelayStandIn::data(R"({"done":true})"), std::chrono::milliseconds(gapMs)});
    return answer;
}

inline std::vector<RelayStandIn::Request> writes(const RelayStandIn& relay)
{
    std::vector<RelayStandIn::Request> out;
    for (const auto& r : relay.requests())
        if (r.path == "/v1/write")
            out.push_back(r);
    return out;
}

inline void setAccessibility(bool on)
{
    run("dbus-send", {"--session", "--dest=org.a11y.Bus", "--print-reply", "/org/a11y/bus",
        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
        QStringLiteral("variant:boolean:%1").arg(on ? "true" : "false")});
}

} // namespace corvane::test::box
