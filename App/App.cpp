/*
 * Decides whether this process starts at all or yields to a copy already running, picks the
 * interface language, and holds the application's long-lived objects together. Scenes creates the
 * Delegate and connects the reopen request of the single instance to it and to the tray. The
 * Delegate builds its windows when they are first asked for, over one shared Service. Its launch
 * handler mostly queues coroutines on the event loop; their jobs are kept in tasks_ and work
 * through a bare Delegate pointer, so the destructor has to cancel them.
 */
#include "App.h"

#include "Await.h"
#include "Box.h"
#include "FirstRun.h"
#include "InPlace.h"
#include "Menu.h"
#include "Platform/Bundle.h"
#include "Platform/Defaults.h"
#include "Platform/Processes.h"
#include "Platform/SingleInstance.h"
#include "Platform/Workspace.h"
#include "Relay.h"
#include "Settings.h"
#include "Shortcuts.h"
#include "Terminal.h"
#include "Tray.h"
#include "Updates.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <QTranslator>

#include <chrono>
#include <utility>
#include <cstdlib>

namespace corvane {

using namespace platform;
using namespace std::chrono_literals;

QString readAppName()
{
    // A value of another type counts as absent: a number gives an empty name, not its digits.
    const QVariant v = Bundle::current().info(QStringLiteral("CFBundleName"));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QString appName()
{
    static const QString name = readAppName();
    return name;
}

// Each wanted identifier is tried whole and then by its language code before the next one is
// looked at, so an early wish that matches only by code beats a later exact match. With "de" and
// "en" available and "fr", "en" wanted, "fr" finds nothing and the result is "en".
QStringList preferredLocalizations(const QStringList& available, const QStringList& wanted)
{
    if (available.isEmpty())
        return {};
    for (const QString& identifier : wanted) {
        if (available.contains(identifier))
            return {identifier};
        const QString code = Languages::code(identifier);
        if (!code.isEmpty() && available.contains(code))
            return {code};
    }
    // With anything available there is exactly one result, even when no wish matches.
    return {available.contains(QStringLiteral("en")) ? QStringLiteral("en") : available.first()};
}

QStringList preferredLocalizations()
{
    // The application's own override comes before the system's list.
    QStringList wanted;
    // Only the two list types are accepted. A plain string would also convert, to a list of one
    // entry, but is ignored.
    const QVariant own = Defaults::current().value(QStringLiteral("AppleLanguages"));
    if (own.typeId() == QMetaType::QStringList || own.typeId() == QMetaType::QVariantList)
        wanted = own.toStringList();
    // Appended, not substituted: when the override names no shipped language, the system's list
    // still decides.
    wanted += Languages::mac();
    return preferredLocalizations(Bundle::current().localizations(), wanted);
}

QString appLanguage()
{
    // Worked out on the first call and kept, so a changed override takes effect at the next start.
    static const QString language = [] {
        const QStringList preferred = preferredLocalizations();
        return preferred.isEmpty() ? QStringLiteral("en") : preferred.first();
    }();
    return language;
}

QString grouped(qint64 value)
{
    return grouped(value, appLanguage());
}

QString grouped(qint64 value, const QString& language)
{
    // 12345 becomes "12,345" for "en" and "12.345" for "de".
    return QLocale(language).toString(value);
}

namespace Main {

Outcome handOver()
{
    const std::optional<QString> identifier = Bundle::current().identifier();
    if (!identifier)
        return Outcome::start;
    Processes& processes = Processes::current();
    std::optional<SingleInstance::Copy> other;
    // This process may be in the list itself, so its own pid is passed over and the first other
    // copy is taken.
    for (const SingleInstance::Copy& copy : SingleInstance::current().running(*identifier)) {
        if (copy.pid != processes.own()) {
            other = copy;
            break;
        }
    }
    if (!other)
        return Outcome::start;
    // 20 pauses of 100 ms make the 2 s. The check comes before each pause, so a copy that has
    // already ended costs no wait.
    for (int sleeps = 0; processes.alive(other->pid) && sleeps < 20; ++sleeps)
        processes.pause(100ms);
    if (!processes.alive(other->pid))
        return Outcome::start;
    // A copy that cannot be reached is not woken, but this process still gives way to it.
    if (other->reachable)
        SingleInstance::current().reopen(*identifier, *other);
    return Outcome::handedOver;
}

Outcome claimOrHandOver()
{
    const std::optional<QString> identifier = Bundle::current().identifier();
    if (!identifier)
        return Outcome::start;
    // The name first: two copies started at once both find no other copy, but only one of them
    // can take the name. A copy that ended within the wait leaves it free; a third copy may
    // still have taken it first, so a few rounds.
    for (int round = 0; round < 3; ++round) {
        switch (SingleInstance::current().claim(*identifier)) {
        case SingleInstance::Claim::ours:
        // Without a usable claim the application starts anyway, and handOver() is not asked.
        case SingleInstance::Claim::unavailable:
            return Outcome::start;
        case SingleInstance::Claim::held:
            // Outcome::start here means that the other copy ended or none was found, so the next
            // round tries to claim the name again.
            if (handOver() == Outcome::handedOver)
                return Outcome::handedOver;
            break;
        }
    }
    // The name was still held after three rounds, yet no living copy turned up: start without it.
    return Outcome::start;
}

bool& onWayland()
{
    static bool value = false;
    return value;
}

void installTranslations(const QString& language, const QString& folder)
{
    // Kept between calls, so that a change of language first takes out the tables of the previous
    // one.
    static QList<QTranslator*> installed;
    for (QTranslator* table : std::exchange(installed, {})) {
        QCoreApplication::removeTranslator(table);
        delete table;
    }
    const std::pair<QString, QString> tables[] = {
        {QStringLiteral("corvane_") + language, folder},
        {QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)},
    };
    // Qt asks the table installed last first, so its own table is consulted before ours.
    for (const auto& [name, where] : tables) {
        auto* table = new QTranslator;
        // Only tables that were really installed are remembered; a language without a file leaves
        // the source texts in place.
        if (table->load(name, where) && QCoreApplication::installTranslator(table))
            installed << table;
        else
            delete table;
    }
}

void yieldToRunningCopy()
{
    if (claimOrHandOver() == Outcome::handedOver)
        std::exit(0);
}

} // namespace Main

Delegate::Delegate()
    : service_(std::make_unique<Service>())
{
}

Delegate::~Delegate()
{
    // The key loops never finish by themselves and use this object through a bare pointer, so they
    // are called off while the windows and the service still exist.
    for (Job& job : tasks_)
        job.cancel();
    // The open first-run window and closed ones whose deferred delete no event loop ran.
    qDeleteAll(findChildren<FirstRun*>(Qt::FindDirectChildrenOnly));
}

Box& Delegate::box()
{
    if (!box_)
        box_ = std::make_unique<Box>(*service_);
    return *box_;
}

InPlace& Delegate::inPlace()
{
    // InPlace is built on the box, so the box is made first. The member order matches: inPlace_ is
    // destroyed before box_, and service_ last.
    Box& box = this->box();
    if (!inPlace_) {
        inPlace_ = std::make_unique<InPlace>(*service_, box);
        inPlace_->openSettings = [this] { openSettings(); };
    }
    return *inPlace_;
}

SettingsWindow& Delegate::settings()
{
    if (!settings_)
        settings_ = std::make_unique<SettingsWindow>(*service_);
    return *settings_;
}

void Delegate::startLater(Task<void> (*body)(Delegate*))
{
    // Launch tasks begin after the launch handler has returned, in the order they were started.
    QTimer::singleShot(0, this, [this, body] {
        // Finished jobs are cleared out here, so the list does not grow with every start.
        tasks_.removeIf([](const Job& job) { return !job.running(); });
        tasks_ << Job::start(body(this));
    });
}

void Delegate::didFinishLaunching()
{
    startLater(&Delegate::refreshTerminal);
    // These two run at once, while the key loops queued below begin only on the event loop, so the
    // names exist before anything waits for a key.
    HotKey::createNames();
    HotKey::keepOneForTheSelection();
    startLater(&Delegate::openBoxKey);
    startLater(&Delegate::inPlaceKey);
    // The compose box is made once the launch is done and nothing else waits, not on first use.
    QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, [this] { box().prepare(); }); });
    startLater(&Delegate::refreshStatus);
    // Making the controller starts the updater.
    if (Updates* updates = Updates::shared())
        updates->controller();
    if (!Defaults::current().boolValue(QStringLiteral("firstRunSeen")))
        showFirstRun();
    if (Defaults::current().boolValue(QStringLiteral("showsSettings")))
        startLater(&Delegate::settingsOnRequest);
}

Task<void> Delegate::openBoxKey(Delegate* self)
{
    // Each pass waits for one press, which opens the box or closes an open one.
    for (;;) {
        co_await Shortcuts::shared().keyDown(HotKey::openBox);
        Box& box = self->box();
        if (box.visible())
            box.close();
        else
            box.open();
    }
}

Task<void> Delegate::inPlaceKey(Delegate* self)
{
    for (;;) {
        co_await Shortcuts::shared().keyDown(HotKey::inPlace);
        self->inPlace().run(false);
    }
}

Task<void> Delegate::refreshStatus(Delegate* self)
{
    co_await self->service().refresh();
}

// Paths in the integration follow the application when it moved; failures wait for the switch.
Task<void> Delegate::refreshTerminal(Delegate*)
{
    // enabled() is asked only after the probe has been awaited.
    const bool known = co_await TerminalIntegration::probed();
    if (!known || !TerminalIntegration::enabled())
        co_return;
    try {
        TerminalIntegration::install();
    } catch (...) {
    }
}

Task<void> Delegate::settingsOnRequest(Delegate* self)
{
    Workspace::current().activate();
    self->settings().open();
    co_return;
}

void Delegate::showFirstRun()
{
    // A starting language is stored only when the user has none yet, and before the window is
    // built.
    if (!Defaults::current().string(QStringLiteral("target"))) {
        if (const auto start = Languages::start())
            Defaults::current().set(QStringLiteral("target"), *start);
    }
    FirstRun* firstRun = makeFirstRun();
    Workspace::current().activate();
    if (QQuickWindow* window = firstRun->window()) {
        window->show();
        window->raise();
        window->requestActivate();
    }
}

FirstRun* Delegate::makeFirstRun()
{
    const bool hasShortcut = Shortcuts::shared().combination(HotKey::openBox).has_value();
    // The callback can outlive the delegate. The flag is stored even then; only the closing of the
    // window is skipped.
    QPointer<Delegate> self(this);
    auto* made = new FirstRun(hasShortcut, [self] {
        Defaults::current().set(QStringLiteral("firstRunSeen"), true);
        if (self)
            self->firstRunDone();
    }, this);
    // The earlier window is deleted later, not here, since this call may come from one of its own
    // handlers.
    if (firstRun_) {
        firstRun_->close();
        firstRun_->deleteLater();
    }
    firstRun_ = made;
    return made;
}

void Delegate::firstRunDone()
{
    if (!firstRun_)
        return;
    firstRun_->close();
    // Called from the window's own button: it goes once the press is handled.
    firstRun_->deleteLater();
    // Cleared at once, so firstRun() does not hand out a window that is waiting for its deletion
    // and a second call does nothing.
    firstRun_ = nullptr;
}

void Delegate::reopen()
{
    Workspace::current().activate();
    // The application shows like a regular one only while an update is on screen.
    Updates* updates = Updates::shared();
    // While the update is on screen, the request goes to the updater and the settings stay closed.
    if (updates && UpdateFramework::current().regular()) {
        updates->checkForUpdates();
        return;
    }
    // The tab is chosen before the window opens, because openSettings() shows the stored one.
    if (const auto tab = SettingsTabs::needed(*service_))
        SettingsTabs::bringForward(*tab);
    openSettings();
}

void Delegate::openSettings()
{
    settings().open();
}

Scenes::Scenes()
    : delegate_(std::make_unique<Delegate>())
{
    // Connected before the tray, so with direct delivery the delegate handles a reopen first.
    connect(&SingleInstance::current(), &SingleInstance::reopenRequested, delegate_.get(), &Delegate::reopen);

    // The menu-bar item. Without a tray host the menu comes up at the pointer when the
    // application is started again.
    menu_ = std::make_unique<QMenu>();
    items_ = new MenuItems(*delegate_, *menu_);
    tray_ = std::make_unique<Tray>(*menu_);
    connect(&SingleInstance::current(), &SingleInstance::reopenRequested, tray_.get(), &Tray::reopened);
}

// Defined here, where QMenu and Tray are complete types; the header only declares them, and
// unique_ptr needs the full type to delete.
Scenes::~Scenes() = default;

} // namespace corvane
