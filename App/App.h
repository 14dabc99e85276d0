#pragma once

// Start-up, the single-instance hand-over, the application delegate and application-wide values.

#include "Task.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QMenu;

namespace corvane {

class Box;
class FirstRun;
class InPlace;
class MenuItems;
class Service;
class SettingsWindow;
class Tray;

// The bundle name, empty when absent; read once.
QString appName();
QString readAppName();
// The interface language: the first preferred localisation, "en" when there is none; read once.
QString appLanguage();
// The shipped localisations ordered by the user's preferences (the application's own override
// first); the best match only, as the system gives it.
QStringList preferredLocalizations();
// The best of `available` for a list of preferred language identifiers; none without any.
QStringList preferredLocalizations(const QStringList& available, const QStringList& wanted);
// An integer written with the interface language's grouping.
QString grouped(qint64 value);
// The same in the language of that code.
QString grouped(qint64 value, const QString& language);

namespace Main {
enum class Outcome { start, handedOver };
// Waits up to 2 s for another running copy to end; when it does not, wakes it.
Outcome handOver();
// Takes the single-instance name; while another copy holds it, hands over to that copy (and
// tries again when it ended within the wait).
Outcome claimOrHandOver();
// The above, ending this process when it handed over.
void yieldToRunningCopy();
// Started in a Wayland session (and running on X11 through XWayland).
bool& onWayland();
// Installs the string tables of `language`: ours from `folder`, and Qt's own, which name the keys
// in shortcuts ("Strg" in German) as our texts do.
void installTranslations(const QString& language, const QString& folder);
} // namespace Main

class Delegate : public QObject {
    Q_OBJECT
public:
    Delegate();
    ~Delegate() override;

    Service& service() { return *service_; }
    // The compose box, made on first use.
    Box& box();
    // The in-place action, made on first use (after the compose box).
    InPlace& inPlace();
    SettingsWindow& settings();

    // When launching has finished: the launch sequence.
    void didFinishLaunching();
    // A reopen: the desktop, or a second copy handing over.
    void reopen();
    // Opens the settings window on the stored tab and brings it forward.
    void openSettings();
    // The first-run window while it is open.
    FirstRun* firstRun() const { return firstRun_; }
    // Builds the first-run window and keeps it in firstRun(), replacing an earlier one.
    FirstRun* makeFirstRun();

private:
    void showFirstRun();
    void firstRunDone();
    void startLater(Task<void> (*body)(Delegate*));
    static Task<void> refreshStatus(Delegate* self);
    static Task<void> refreshTerminal(Delegate* self);
    static Task<void> settingsOnRequest(Delegate* self);
    static Task<void> openBoxKey(Delegate* self);
    static Task<void> inPlaceKey(Delegate* self);

    std::unique_ptr<Service> service_;
    std::unique_ptr<Box> box_;
    std::unique_ptr<InPlace> inPlace_;
    std::unique_ptr<SettingsWindow> settings_;
    FirstRun* firstRun_ = nullptr;
    QList<Job> tasks_;
};

// The application description: the menu-bar item and the settings window, over one delegate.
class Scenes : public QObject {
    Q_OBJECT
public:
    Scenes();
    ~Scenes() override;
    Delegate& delegate() { return *delegate_; }

private:
    std::unique_ptr<Delegate> delegate_;
    std::unique_ptr<QMenu> menu_;
    MenuItems* items_ = nullptr;
    std::unique_ptr<Tray> tray_;
};

} // namespace corvane
