#pragma once

// A scripted platform for unit tests of controller logic: every service records what it was
// asked and answers what the test set.

#include "FakeAccessibility.h"
#include "FakeAnnouncer.h"
#include "FakeKeyboard.h"
#include "FakeLanguageRecognizer.h"
#include "FakeLoginItem.h"
#include "FakePasteboard.h"
#include "FakePermission.h"
#include "FakeSecretStore.h"
#include "Platform/Bundle.h"
#include "Platform/Defaults.h"
#include "Platform/KeyGrabber.h"
#include "Platform/Processes.h"
#include "Platform/SingleInstance.h"
#include "Platform/Workspace.h"

#include <QHash>
#include <QList>
#include <QVariantMap>

#include <functional>

namespace corvane::test {

using namespace platform;

class FakeBundle final : public Bundle {
public:
    std::optional<QString> id = QStringLiteral("app.corvane.Corvane");
    QVariantMap infoValues;
    QStringList localizationNames = {"de", "en"};
    QString resources = QStringLiteral("/nonexistent/share/corvane");
    QString helper = QStringLiteral("/nonexistent/libexec/corvane/CorvaneBridge");

    std::optional<QString> identifier() const override { return id; }
    QVariant info(const QString& key) const override { return infoValues.value(key); }
    QString resourcesPath() const override { return resources; }
    QString helperPath() const override { return helper; }
    QString launch = QStringLiteral("/nonexistent/bin/corvane");
    QString launchPath() const override { return launch; }
    QStringList localizations() const override { return localizationNames; }
    QString translationsPath() const override { return QStringLiteral("/nonexistent/share/corvane/translations"); }
};

class FakeDefaults final : public Defaults {
    Q_OBJECT
public:
    QVariantMap values;
    QVariantMap arguments;
    QVariantMap globals;
    QStringList languages = {"en-US"};

    QVariant value(const QString& key) const override
    {
        return arguments.contains(key) ? arguments.value(key) : values.value(key);
    }
    bool persistent(const QString& key) const override { return values.contains(key); }
    void set(const QString& key, const QVariant& value) override
    {
        if (values.contains(key) && values.value(key) == value)
            return;
        values.insert(key, value);
        emit changed(key);
    }
    void remove(const QString& key) override
    {
        if (values.remove(key))
            emit changed(key);
    }
    QVariant global(const QString& key) const override { return globals.value(key); }
    QStringList preferredLanguages() const override { return languages; }
};

class FakeProcesses final : public Processes {
public:
    qint64 self = 1000;
    // pid -> number of pauses it survives (negative: forever).
    QHash<qint64, int> lives;
    int pauses = 0;
    QList<QPair<QString, QStringList>> started;
    bool startFails = false;
    // pid -> parent; a pid missing here has no readable parent.
    QHash<qint64, qint64> parents;

    qint64 own() const override { return self; }
    std::optional<qint64> parentOf(qint64 pid) const override
    {
        const auto it = parents.constFind(pid);
        return it == parents.constEnd() ? std::nullopt : std::optional<qint64>(*it);
    }
    bool alive(qint64 pid) const override
    {
        if (pid == self)
            return true;
        const auto it = lives.constFind(pid);
        return it != lives.constEnd() && (*it < 0 || pauses < *it);
    }
    void pause(std::chrono::milliseconds) override { ++pauses; }
    bool startDetached(const QString& program, const QStringList& arguments) override
    {
        started.append({program, arguments});
        return !startFails;
    }

    // The process table as the terminal checks read it; a pid missing here cannot be read.
    QHash<qint64, Info> infos;
    // pid -> the terminals it drives; a pid missing here has files that cannot be read.
    QHash<qint64, QList<quint64>> held;
    // (pid, name) -> value.
    QHash<QPair<qint64, QString>, QString> environments;

    std::optional<Info> info(qint64 pid) const override
    {
        const auto it = infos.constFind(pid);
        return it == infos.constEnd() ? std::nullopt : std::optional<Info>(*it);
    }
    std::optional<QList<quint64>> heldTerminals(qint64 pid) const override
    {
        const auto it = held.constFind(pid);
        return it == held.constEnd() ? std::nullopt : std::optional<QList<quint64>>(*it);
    }
    QList<Info> attached(quint64 terminal) const override
    {
        QList<Info> out;
        for (const Info& info : infos)
            if (terminal != 0 && info.terminal == terminal)
                out << info;
        return out;
    }
    std::optional<QString> environment(qint64 pid, const QString& name) const override
    {
        const auto it = environments.constFind({pid, name});
        return it == environments.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
};

class FakeSingleInstance final : public SingleInstance {
    Q_OBJECT
public:
    QList<Copy> copies;
    QList<qint64> reopened;
    QString listening;

    // Answers of successive lookups before `copies` takes over.
    QList<QList<Copy>> lookups;
    QList<Copy> running(const QString&) override { return lookups.isEmpty() ? copies : lookups.takeFirst(); }
    bool reopen(const QString&, const Copy& copy) override
    {
        reopened << copy.pid;
        return true;
    }
    // Answers of successive claims; once used up, the name is ours.
    QList<Claim> claims;
    int claimed = 0;
    Claim claim(const QString& identifier) override
    {
        ++claimed;
        const Claim answer = claims.isEmpty() ? Claim::ours : claims.takeFirst();
        if (answer == Claim::ours)
            listening = identifier;
        return answer;
    }
};

class FakeWorkspace final : public Workspace {
    Q_OBJECT
public:
    std::optional<Application> frontApp;
    QList<Screen> screenList = {{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)}};
    QPointF mouse{100, 100};
    std::optional<QRectF> active;
    bool reduce = false;
    int activations = 0;
    QList<QUrl> opened;

    std::optional<Application> front() override { return frontApp; }
    void activate() override { ++activations; }
    bool open(const QUrl& address) override
    {
        opened << address;
        return true;
    }
    QList<Screen> screens() override { return screenList; }
    QPointF mouseLocation() override { return mouse; }
    std::optional<QRectF> activeFrame() override { return active; }
    bool reduceMotion() override { return reduce; }
    // The window that has the keyboard, by its window-system id.
    quint64 focused = 0;
    quint64 focusedWindow() override { return focused; }
};

class FakeKeyGrabber final : public KeyGrabber {
    Q_OBJECT
public:
    QList<KeyCombo> takenBySystem;
    QList<KeyCombo> grabs;

    bool taken(const KeyCombo& combo) override { return takenBySystem.contains(combo); }
    // As the X server: one grab per key for a client; grabbing it again changes nothing, and one
    // release ends it.
    bool grab(const KeyCombo& combo) override
    {
        if (takenBySystem.contains(combo))
            return false;
        if (!grabs.contains(combo))
            grabs << combo;
        return true;
    }
    void release(const KeyCombo& combo) override { grabs.removeAll(combo); }
    // The user presses a combination.
    void press(const KeyCombo& combo) { emit pressed(combo); }
};

// Creates every fake and installs it; the previous services come back when it goes.
class FakePlatform {
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    FakeBundle bundle;
    FakeDefaults defaults;
    FakeProcesses processes;
    FakeSingleInstance singleInstance;
    FakeWorkspace workspace;
    FakeKeyGrabber keys;
    FakeSecretStore secrets;
    FakePasteboard pasteboard;
    FakeKeyboard keyboard;
    FakePermission permission;
    FakeLanguageRecognizer languages;
    FakeAnnouncer announcer;
    FakeAccessibility accessibility;
    FakeLoginItem loginItem;
};

// Runs the event loop until `condition` holds or `timeout` passes; returns the condition.
bool runUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

} // namespace corvane::test
