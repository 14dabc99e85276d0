#include "SettingsForm.h"

#include "App.h"
#include "Await.h"
#include "Menu.h"
#include "Paste.h"
#include "Platform/Announcer.h"
#include "Platform/Bundle.h"
#include "Platform/Defaults.h"
#include "Platform/LoginItem.h"
#include "Platform/Pasteboard.h"
#include "Platform/Permission.h"
#include "Platform/Processes.h"
#include "Platform/Workspace.h"
#include "Relay.h"
#include "Shortcuts.h"
#include "TerminalIntegration.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>

namespace corvane {

using namespace platform;
using namespace std::chrono_literals;

namespace {
const QString languagesKey = QStringLiteral("AppleLanguages");
// How long after the window became key a press on the terminal button counts as the click that
// brought the window back.
constexpr auto staleClick = 500ms;
}

const QString SettingsForm::relaunchScript
    = QStringLiteral(R"(while kill -0 "$1" 2>/dev/null; do sleep 0.1; done; exec "$2" -showsSettings YES)");

bool SettingsForm::openBoxTaken()
{
    const auto combo = Shortcuts::shared().combination(HotKey::openBox);
    return combo && Shortcuts::shared().taken(*combo);
}

SettingsForm::SettingsForm(Service& service, SettingsTab tab, QObject* parent)
    : QObject(parent)
    , service_(service)
    , tab_(tab)
    , opensAtLogin_(LoginItem::current().enabled())
    , terminalEnabled_(TerminalIntegration::enabled())
    , shortcutIsTaken_(openBoxTaken())
{
    // Only the presence of an override counts: the picker then shows the language in effect.
    if (Defaults::current().persistent(languagesKey))
        interface_ = appLanguage();
    terminalTurned_.setParent(this);
    terminalTurned_.setObjectName(QStringLiteral("terminalTurned"));
    terminalTurned_.setSingleShot(true);
    terminalTurned_.setInterval(staleClick);
    keep(Job::start(rereadingTerminal(this)));
    connect(&service_, &Service::needsUpdateChanged, this, &SettingsForm::needsUpdateChanged);
    connect(&service_, &Service::statusChanged, this, &SettingsForm::statusChanged);
    // Deletions belong to the service: a window closed and opened again while one runs shows its
    // outcome, and so does the next window after one that ended while none showed it.
    if (tab_ == SettingsTab::plan) {
        if (const auto deleted = service_.takeUnshownDeletion())
            setDeleteResult(*deleted);
        connect(&service_, &Service::deletionEnded, this, [this](bool deleted) {
            // A closed window leaves it to the next one.
            if (!window_ || window_->isVisible())
                service_.takeUnshownDeletion();
            setDeleteResult(deleted);
        });
    }
}

SettingsForm::~SettingsForm()
{
    for (Job& job : jobs_)
        job.cancel();
}

void SettingsForm::keep(Job job)
{
    jobs_.removeIf([](const Job& j) { return !j.running(); });
    if (job.running())
        jobs_ << job;
}

void SettingsForm::setKey(bool key)
{
    if (key_ == key)
        return;
    key_ = key;
    if (!key)
        return;
    if (tab_ == SettingsTab::plan)
        keep(Job::start(refreshing(&service_)));
    setShortcutIsTaken(openBoxTaken());
    keep(Job::start(rereadingTerminal(this)));
}

// Where zsh reads its start-up file may have to be asked first; while it cannot say, the title
// stays.
Task<void> SettingsForm::rereadingTerminal(SettingsForm* self)
{
    const bool known = co_await TerminalIntegration::probed();
    if (!known)
        co_return;
    const bool shown = self->terminalEnabled_;
    self->setTerminalEnabled(TerminalIntegration::enabled());
    if (self->terminalEnabled_ != shown)
        self->terminalTurned_.start();
    else
        self->terminalTurned_.stop();
}

Task<void> SettingsForm::refreshing(Service* service)
{
    co_await service->refresh();
}

void SettingsForm::setOpensAtLogin(bool value)
{
    if (opensAtLogin_ == value)
        return;
    opensAtLogin_ = value;
    emit opensAtLoginChanged();
    LoginItem& item = LoginItem::current();
    const bool done = value ? item.registerItem() : item.unregisterItem();
    // Taking the system's status is itself a change, and reacts like one.
    if (!done)
        setOpensAtLogin(item.enabled());
}

void SettingsForm::setAsksToDelete(bool value)
{
    if (asksToDelete_ == value)
        return;
    asksToDelete_ = value;
    emit asksToDeleteChanged();
}

void SettingsForm::setCopied(bool value)
{
    if (copied_ == value)
        return;
    copied_ = value;
    emit copiedChanged();
}

void SettingsForm::setTerminalEnabled(bool value)
{
    if (terminalEnabled_ == value)
        return;
    terminalEnabled_ = value;
    emit terminalEnabledChanged();
}

void SettingsForm::setTerminalNote(const QString& note)
{
    if (terminalNote_ == note)
        return;
    terminalNote_ = note;
    emit terminalNoteChanged();
}

void SettingsForm::setShortcutIsTaken(bool value)
{
    if (shortcutIsTaken_ == value)
        return;
    shortcutIsTaken_ = value;
    emit shortcutIsTakenChanged();
}

void SettingsForm::chooseInterface(const std::optional<QString>& code)
{
    if (interface_ == code)
        return;
    interface_ = code;
    emit interfaceChanged();
    setInterface(code);
}

void SettingsForm::setInterfaceCode(const QString& code)
{
    chooseInterface(code.isEmpty() ? std::nullopt : std::optional(code));
}

void SettingsForm::setInterface(const std::optional<QString>& code)
{
    Defaults& defaults = Defaults::current();
    std::optional<QString> effective;
    if (code) {
        defaults.set(languagesKey, QStringList{*code} + Languages::mac());
        effective = code;
    } else {
        defaults.remove(languagesKey);
        // Read again: the shipped tables, not the ones the running copy saw at its start.
        const QStringList best = preferredLocalizations(Languages::readInterface(), Languages::mac());
        if (!best.isEmpty())
            effective = best.first();
    }
    if (effective && *effective == appLanguage())
        return;
    const QString path = Bundle::current().launchPath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    Processes& processes = Processes::current();
    const QStringList arguments{QStringLiteral("-c"), relaunchScript, QStringLiteral("sh"), QString::number(processes.own()), path};
    // When it cannot start, the stored list takes effect at the next launch.
    if (processes.startDetached(QStringLiteral("/bin/sh"), arguments))
        QCoreApplication::quit();
}

void SettingsForm::openBoxChanged()
{
    setShortcutIsTaken(openBoxTaken());
}

void SettingsForm::toggleTerminal()
{
    // The start-up file was changed behind the window, so the title the user pressed offered what
    // the file already holds: the click that brought the window back (the title turned under it),
    // or a press that came before the window noticed.
    if (terminalTurned_.isActive()) {
        terminalTurned_.stop();
        return;
    }
    // One press at a time while zsh is asked where its start-up file is.
    if (togglingTerminal_)
        return;
    keep(Job::start(togglingTerminal(this)));
}

Task<void> SettingsForm::togglingTerminal(SettingsForm* self)
{
    self->togglingTerminal_ = true;
    const bool known = co_await TerminalIntegration::probed();
    self->togglingTerminal_ = false;
    if (!known) {
        self->setTerminalNote(qtTrId("terminal.failed"));
        co_return;
    }
    if (const bool now = TerminalIntegration::enabled(); now != self->terminalEnabled_) {
        self->setTerminalEnabled(now);
        co_return;
    }
    try {
        if (self->terminalEnabled_)
            TerminalIntegration::uninstall();
        else
            TerminalIntegration::install();
    } catch (...) {
        self->setTerminalNote(qtTrId("terminal.failed"));
        co_return;
    }
    self->setTerminalEnabled(TerminalIntegration::enabled());
    self->setTerminalNote(qtTrId("terminal.restart"));
}

bool SettingsForm::needsUpdate() const
{
    return service_.needsUpdate();
}

bool SettingsForm::hasStatus() const
{
    return service_.status().has_value();
}

QString SettingsForm::identifier() const
{
    if (!service_.status())
        return QStringLiteral("\u2013");
    return service_.status()->id.left(8);
}

void SettingsForm::copyIdentifier()
{
    // The button is disabled without a status; the pasteboard stays as it is then.
    if (!service_.status())
        return;
    Pasteboard& pasteboard = Pasteboard::current();
    pasteboard.write({{{pasteboard.plainTextType(), service_.status()->id.toUtf8()}}});
    setCopied(true);
    Announcer::current().announce(qtTrId("settings.copied"), window_);
    keep(Job::start(resetCopied(this)));
}

Task<void> SettingsForm::resetCopied(SettingsForm* self)
{
    try {
        co_await sleep(1500ms);
    } catch (const Cancelled&) {
        // Only the form's end cancels it.
        co_return;
    }
    self->setCopied(false);
}

void SettingsForm::deleteData()
{
    service_.startDeletion();
}

void SettingsForm::setDeleteResult(bool deleted)
{
    const QString result = qtTrId(deleted ? "settings.delete.done" : "settings.delete.failed");
    if (deleteResult_ == result)
        return;
    deleteResult_ = result;
    emit deleteResultChanged();
}

void SettingsForm::open(const QString& address)
{
    Workspace::current().open(QUrl(address));
}

QVariantList SettingsForm::interfaceOptions() const
{
    QVariantList out{QVariantMap{{QStringLiteral("text"), qtTrId("settings.interface.system")}, {QStringLiteral("value"), QString()}}};
    for (const TargetPicker::Row& row : TargetPicker::languageRows(Languages::interface()))
        out << QVariantMap{{QStringLiteral("text"), row.text}, {QStringLiteral("value"), row.value.value_or(QString())}};
    return out;
}

QVariantList SettingsForm::links() const
{
    QVariantList out;
    for (const QString& page : {QStringLiteral("support"), QStringLiteral("privacy"), QStringLiteral("terms")}) {
        if (const auto address = Links::page(page))
            out << QVariantMap{{QStringLiteral("title"), qtTrId(("settings." + page).toUtf8().constData())},
                {QStringLiteral("address"), address->toString()}};
    }
    return out;
}

QString SettingsForm::updateAddress() const
{
    const auto address = Links::page();
    return address ? address->toString() : QString();
}

QString SettingsForm::version() const
{
    const QVariant short_ = Bundle::current().info(QStringLiteral("CFBundleShortVersionString"));
    const QString number = short_.typeId() == QMetaType::QString ? short_.toString() : QString();
    return Links::format(qtTrId("%@ %@"), QStringList{appName(), number});
}

bool PermissionModel::trusted() const
{
    return Permission::current().trusted(false);
}

void PermissionModel::allow()
{
    Paste::openPermission();
}

QString PermissionModel::note() const
{
    return Links::format(qtTrId("permission.note"), appName());
}

} // namespace corvane
