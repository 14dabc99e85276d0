#pragma once

// The form of one settings tab: its state, made once when the window's content is made, and its
// reactions to the window becoming key and to the user's changes.

#include "Settings.h"
#include "Task.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QWindow>

#include <optional>



namespace corvane {

class Service;

class SettingsForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString tab READ tabName CONSTANT)
    Q_PROPERTY(bool opensAtLogin READ opensAtLogin WRITE setOpensAtLogin NOTIFY opensAtLoginChanged)
    Q_PROPERTY(bool asksToDelete READ asksToDelete WRITE setAsksToDelete NOTIFY asksToDeleteChanged)
    // Empty until a deletion has finished.
    Q_PROPERTY(QString deleteResult READ deleteResult NOTIFY deleteResultChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(bool terminalEnabled READ terminalEnabled NOTIFY terminalEnabledChanged)
    // Empty until the terminal button was pressed.
    Q_PROPERTY(QString terminalNote READ terminalNote NOTIFY terminalNoteChanged)
    // The interface language; empty follows the system.
    Q_PROPERTY(QString interface READ interfaceCode WRITE setInterfaceCode NOTIFY interfaceChanged)
    Q_PROPERTY(bool shortcutIsTaken READ shortcutIsTaken NOTIFY shortcutIsTakenChanged)

    // Read from the relay client.
    Q_PROPERTY(bool needsUpdate READ needsUpdate NOTIFY needsUpdateChanged)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY statusChanged)
    Q_PROPERTY(QString identifier READ identifier NOTIFY statusChanged)

    // Fixed while the form lives: each {"text", "value"}; each {"title", "address"}.
    Q_PROPERTY(QVariantList interfaceOptions READ interfaceOptions CONSTANT)
    Q_PROPERTY(QVariantList links READ links CONSTANT)
    Q_PROPERTY(QString updateAddress READ updateAddress CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    SettingsForm(Service& service, SettingsTab tab, QObject* parent = nullptr);
    ~SettingsForm() override;

    SettingsTab tab() const { return tab_; }
    QString tabName() const { return SettingsTabs::raw(tab_); }
    void setWindow(QWindow* window) { window_ = window; }

    bool opensAtLogin() const { return opensAtLogin_; }
    // A change registers or unregisters the login item; a failure takes the system's status.
    void setOpensAtLogin(bool value);
    bool asksToDelete() const { return asksToDelete_; }
    void setAsksToDelete(bool value);
    QString deleteResult() const { return deleteResult_.value_or(QString()); }
    bool copied() const { return copied_; }
    bool terminalEnabled() const { return terminalEnabled_; }
    QString terminalNote() const { return terminalNote_.value_or(QString()); }
    const std::optional<QString>& interface() const { return interface_; }
    QString interfaceCode() const { return interface_.value_or(QString()); }
    // A change applies the language (setInterface).
    void chooseInterface(const std::optional<QString>& code);
    void setInterfaceCode(const QString& code);
    bool shortcutIsTaken() const { return shortcutIsTaken_; }

    bool needsUpdate() const;
    bool hasStatus() const;
    QString identifier() const;
    QVariantList interfaceOptions() const;
    QVariantList links() const;
    QString updateAddress() const;
    QString version() const;

    // The window's key state, once when the form is shown and on every change; only becoming
    // key does anything.
    Q_INVOKABLE void setKey(bool key);
    // The compose-box recorder stored a new combination or cleared it.
    Q_INVOKABLE void openBoxChanged();
    Q_INVOKABLE void toggleTerminal();
    Q_INVOKABLE void copyIdentifier();
    // The confirmed deletion.
    Q_INVOKABLE void deleteData();
    Q_INVOKABLE void open(const QString& address);

    // Stores the language (or follows the system again) and relaunches when it changes what
    // the running application shows.
    static void setInterface(const std::optional<QString>& code);
    // The one-line script that waits for this process to end and starts the application anew.
    static const QString relaunchScript;
    // The compose-box hot key holds a combination that the system takes.
    static bool openBoxTaken();

signals:
    void opensAtLoginChanged();
    void asksToDeleteChanged();
    void deleteResultChanged();
    void copiedChanged();
    void terminalEnabledChanged();
    void terminalNoteChanged();
    void interfaceChanged();
    void shortcutIsTakenChanged();
    void needsUpdateChanged();
    void statusChanged();

private:
    static Task<void> refreshing(Service* service);
    static Task<void> resetCopied(SettingsForm* self);
    static Task<void> rereadingTerminal(SettingsForm* self);
    static Task<void> togglingTerminal(SettingsForm* self);
    void setCopied(bool value);
    void setTerminalEnabled(bool value);
    void setTerminalNote(const QString& note);
    void setShortcutIsTaken(bool value);
    void setDeleteResult(bool deleted);
    void keep(Job job);

    Service& service_;
    const SettingsTab tab_;
    QPointer<QWindow> window_;
    std::optional<bool> key_;
    bool opensAtLogin_;
    bool asksToDelete_ = false;
    std::optional<QString> deleteResult_;
    bool copied_ = false;
    bool terminalEnabled_;
    // Runs for a moment after becoming key turned the terminal button's title.
    QTimer terminalTurned_;
    bool togglingTerminal_ = false;
    std::optional<QString> terminalNote_;
    std::optional<QString> interface_;
    bool shortcutIsTaken_;
    QList<Job> jobs_;
};

// The accessibility permission as the permission row asks for it, once per tick.
class PermissionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString note READ note CONSTANT)
public:
    using QObject::QObject;
    Q_INVOKABLE bool trusted() const;
    // Asks for the permission and opens the desktop's settings for it.
    Q_INVOKABLE void allow();
    QString note() const;
};

} // namespace corvane
