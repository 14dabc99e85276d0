#pragma once

// Links, languages, the settings tabs and the settings window.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QQuickWindow;

namespace corvane {

class Service;

namespace Links {
// The relay's base address ("RelayURL"), read once.
std::optional<QUrl> relay();
std::optional<QUrl> readRelay();
// The site address ("SiteURL", a format that receives the interface language) for a page, or
// the site's front page without one.
std::optional<QUrl> page(const std::optional<QString>& page = std::nullopt);
// A printf-style format with one object placeholder, filled with `argument`.
QString format(const QString& format, const QString& argument);
// The same with several: "%@" takes the next argument, "%2$@" the second; missing ones are empty.
QString format(const QString& format, const QStringList& arguments);
} // namespace Links

namespace Languages {
// The target languages in picker order.
const QStringList& codes();
// The interface languages the application ships, sorted, each once; read once.
QStringList interface();
QStringList readInterface();
// The system's preferred language identifiers.
QStringList mac();
// The language codes of mac(), in order; identifiers without a language are dropped.
QStringList systemCodes();
// "en" when the system prefers any language other than English.
std::optional<QString> start();
// The language the result panel translates other people's text into.
QString reading();
// A language's own name, capitalised.
QString name(const QString& code);
// The language code of an identifier ("pt" from "pt-BR", "fil" from "fil-PH"); empty when it
// names no language.
QString code(const QString& identifier);
} // namespace Languages

enum class SettingsTab { general, shortcuts, plan };

namespace SettingsTabs {
QString raw(SettingsTab tab);
std::optional<SettingsTab> parse(const QString& raw);
// The tab the window opens on: the stored one, `general` when absent or unknown.
SettingsTab stored();
// Makes the tab the one the window opens on (and switches an open window to it).
void bringForward(SettingsTab tab);
// The tab that needs the user: the plan while the relay demands a newer version, else the
// shortcuts when the compose-box hot key is taken by the system.
std::optional<SettingsTab> needed(const Service& service);
} // namespace SettingsTabs

class SettingsForm;

// The single settings window.
class SettingsWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY tabChanged)
public:
    explicit SettingsWindow(Service& service, QObject* parent = nullptr);
    ~SettingsWindow() override;

    // Shows the window on the stored tab and brings it to the front; a window that was closed
    // gets new forms.
    void open();
    bool visible() const;
    QString tab() const;
    void setTab(const QString& tab);
    // The form of each tab while the window has content.
    SettingsForm* form(SettingsTab tab) const;
    QQuickWindow* window() const { return window_; }

signals:
    void tabChanged();

private:
    void makeForms();

    Service& service_;
    // The QML engine that shows the window.
    std::unique_ptr<QObject> engine_;
    QQuickWindow* window_ = nullptr;
    QList<SettingsForm*> forms_;
};

} // namespace corvane
