/*
 * Turns bundle entries and stored defaults into the app's links, language choices and settings
 * tabs, and runs the settings window. The link functions read strings from the bundle's
 * dictionary, fill in placeholders and parse the result as a URL. The language functions reduce
 * the system's preferred languages to bare codes, from which the suggested languages and their
 * display names are worked out. The selected tab lives in the defaults store rather than in the
 * window: setting it writes there, and the store's change signal tells the views. The window
 * builds one form per tab, and builds them anew when it is opened while not visible.
 */
#include "Settings.h"

#include "App.h"
#include "SettingsForm.h"
#include "Platform/Bundle.h"
#include "Platform/Defaults.h"
#include "Relay.h"
#include "Shortcuts.h"
#include "Views.h"

#include <QHash>
#include <QLocale>
#include <QQuickWindow>

#include <algorithm>

namespace corvane {

using namespace platform;

namespace Links {

namespace {
std::optional<QUrl> parse(const QString& text)
{
    // Strict parsing still accepts a relative reference such as "example.com/a", so a missing
    // scheme is checked apart.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// An entry of another type counts as absent; it is not converted to a string.
std::optional<QString> infoString(const char* key)
{
    const QVariant v = Bundle::current().info(QString::fromLatin1(key));
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}
} // namespace

std::optional<QUrl> readRelay()
{
    const auto text = infoString("RelayURL");
    return text ? parse(*text) : std::nullopt;
}

// Reads the bundle once, at the first call, and keeps the result, a missing address included;
// readRelay() reads afresh each time.
std::optional<QUrl> relay()
{
    static const std::optional<QUrl> address = readRelay();
    return address;
}

// Fills "%@" with the arguments in turn, "%1$@" by position and "%%" with a percent sign. A
// missing argument gives empty text, and inserted text is not scanned for placeholders itself.
QString format(const QString& format, const QStringList& arguments)
{
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] != u'%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        if (format[i + 1] == u'@') {
            // Only plain placeholders advance `next`; positional ones leave it alone.
            out += arguments.value(next++);
            ++i;
            continue;
        }
        // A positional placeholder: %1$@, %2$@, ...
        qsizetype j = i + 1;
        while (j < format.size() && format[j].isDigit())
            ++j;
        // For "%2$@" at i = 0, j stops at 2 on the "$", the digits give 2 and so index 1, and i
        // moves to the "@" at 3, which the loop then steps past.
        if (j > i + 1 && j + 1 < format.size() && format[j] == u'$' && format[j + 1] == u'@') {
            out += arguments.value(format.mid(i + 1, j - i - 1).toInt() - 1);
            i = j + 1;
            continue;
        }
        // A percent sign that starts no placeholder stays as it is: "%20" in an address comes out
        // unchanged.
        out += format[i];
    }
    return out;
}

QString format(const QString& text, const QString& argument)
{
    return format(text, QStringList{argument});
}

// Without a page this is the site's own address, with the app language filled in. A page is joined
// with one slash: path "/en" and page "help" give "/en/help".
std::optional<QUrl> page(const std::optional<QString>& page)
{
    const auto site = infoString("SiteURL");
    if (!site)
        return std::nullopt;
    std::optional<QUrl> url = parse(format(*site, appLanguage()));
    if (!url || !page)
        return url;
    QString path = url->path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url->setPath(path + *page);
    return url;
}

} // namespace Links

namespace Languages {

const QStringList& codes()
{
    static const QStringList list = {"en", "tr", "de", "es", "fr", "it", "pt", "nl", "pl", "ru", "uk", "ar", "hi",
        "id", "ja", "ko", "zh"};
    return list;
}

QStringList readInterface()
{
    QStringList names = Bundle::current().localizations();
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

QStringList interface()
{
    static const QStringList list = readInterface();
    return list;
}

QStringList mac()
{
    const QVariant global = Defaults::current().global(QStringLiteral("AppleLanguages"));
    if (global.typeId() == QMetaType::QStringList)
        return global.toStringList();
    // A list holding anything but strings is passed over as a whole, since toStringList() would
    // convert the odd items rather than reject them. An empty list passes the check and is
    // returned empty.
    if (global.typeId() == QMetaType::QVariantList) {
        const QVariantList items = global.toList();
        if (std::all_of(items.begin(), items.end(), [](const QVariant& v) { return v.typeId() == QMetaType::QString; }))
            return global.toStringList();
    }
    return Defaults::current().preferredLanguages();
}

// Keeps what precedes the first "-" or "_": "zh-Hans-CN" gives "zh", "pt_BR" gives "pt". Empty for
// an identifier Qt knows no language for.
QString code(const QString& identifier)
{
    const QString base = identifier.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
    if (base.isEmpty())
        return {};
    const QLocale::Language language = QLocale::codeToLanguage(base);
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return {};
    // The two-letter code where there is one, else the three-letter one ("fil", "yue", "haw").
    return QLocale::languageToCode(language);
}

// Keeps the user's order and any repeats: "en-US", "en-GB" gives "en" twice.
QStringList systemCodes()
{
    QStringList out;
    for (const QString& identifier : mac()) {
        const QString c = code(identifier);
        if (!c.isEmpty())
            out << c;
    }
    return out;
}

// English as soon as one system language is something else; none when all are English or the list
// is empty.
std::optional<QString> start()
{
    const QStringList list = systemCodes();
    if (std::any_of(list.begin(), list.end(), [](const QString& c) { return c != u"en"; }))
        return QStringLiteral("en");
    return std::nullopt;
}

// The first system language that is among codes() and differs from the stored target. With "de",
// "en" and target "en" it is "de"; with "en" alone and the same target it falls back to "en".
QString reading()
{
    QStringList known;
    for (const QString& c : systemCodes())
        if (codes().contains(c))
            known << c;
    if (known.isEmpty())
        return QStringLiteral("en");
    const QString target = Defaults::current().string(QStringLiteral("target")).value_or(QStringLiteral("en"));
    for (const QString& c : known)
        if (c != target)
            return c;
    return known.first();
}

QString name(const QString& languageCode)
{
    // Qt's locale data names a locale with its default country ("American English", "español de
    // España"); the picker shows the language alone, so the shipped codes have their own names.
    static const QHash<QString, QString> own = {
        {"en", "English"}, {"tr", "Türkçe"}, {"de", "Deutsch"}, {"es", "Español"}, {"fr", "Français"},
        {"it", "Italiano"}, {"pt", "Português"}, {"nl", "Nederlands"}, {"pl", "Polski"}, {"ru", "Русский"},
        {"uk", "Українська"}, {"ar", "العربية"}, {"hi", "हिन्दी"}, {"id", "Indonesia"}, {"ja", "日本語"},
        {"ko", "한국어"}, {"zh", "简体中文"},
    };
    if (const auto it = own.find(languageCode); it != own.end())
        return *it;
    QString text;
    QLocale locale(QLocale::C);
    {
        const QLocale::Language language = QLocale::codeToLanguage(languageCode);
        if (language != QLocale::AnyLanguage && language != QLocale::C) {
            locale = QLocale(language);
            text = locale.nativeLanguageName();
        }
    }
    // Also covers a code Qt does not know: the code itself is shown, cased by the C locale.
    if (text.isEmpty())
        text = languageCode;
    // Each word's first letter upper-cased by the language's own rules.
    bool wordStart = true;
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (wordStart && ch.isLetter()) {
            const qsizetype len = ch.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            out += locale.toUpper(text.mid(i, len));
            i += len - 1;
            wordStart = false;
        } else {
            out += ch;
            // Only a space or a hyphen opens a new word, so a letter after an apostrophe keeps its
            // case.
            wordStart = ch.isSpace() || ch == u'-';
        }
    }
    return out;
}

} // namespace Languages

namespace SettingsTabs {

// These strings are what the defaults store holds and what parse() matches, so changing one
// orphans a tab already stored.
QString raw(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("general");
    case SettingsTab::shortcuts:
        return QStringLiteral("shortcuts");
    case SettingsTab::plan:
        return QStringLiteral("plan");
    }
    return QStringLiteral("general");
}

std::optional<SettingsTab> parse(const QString& raw)
{
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::shortcuts, SettingsTab::plan})
        if (SettingsTabs::raw(tab) == raw)
            return tab;
    return std::nullopt;
}

// A missing or unknown stored value falls back to the general tab.
SettingsTab stored()
{
    const auto text = Defaults::current().string(QStringLiteral("settingsTab"));
    return text ? parse(*text).value_or(SettingsTab::general) : SettingsTab::general;
}

void bringForward(SettingsTab tab)
{
    Defaults::current().set(QStringLiteral("settingsTab"), raw(tab));
}

// The tab that calls for the user's attention, if there is one. A needed update wins over a taken
// shortcut.
std::optional<SettingsTab> needed(const Service& service)
{
    if (service.needsUpdate())
        return SettingsTab::plan;
    if (const auto combo = Shortcuts::shared().combination(HotKey::openBox); combo && Shortcuts::shared().taken(*combo))
        return SettingsTab::shortcuts;
    return std::nullopt;
}

} // namespace SettingsTabs

SettingsWindow::SettingsWindow(Service& service, QObject* parent)
    : QObject(parent)
    , service_(service)
{
    // With `this` as the context object, the connection ends with the window object.
    connect(&Defaults::current(), &Defaults::changed, this, [this](const QString& key) {
        if (key == u"settingsTab")
            emit tabChanged();
    });
}

SettingsWindow::~SettingsWindow()
{
    // The views go before the forms they show.
    engine_.reset();
    // With the forms of earlier openings still waiting for their deferred delete.
    qDeleteAll(findChildren<SettingsForm*>(Qt::FindDirectChildrenOnly));
}

QString SettingsWindow::tab() const
{
    return SettingsTabs::raw(SettingsTabs::stored());
}

// An unknown name is ignored. tabChanged is not emitted here but follows from the store's signal,
// so a change made through bringForward() takes the same path.
void SettingsWindow::setTab(const QString& tab)
{
    if (const auto parsed = SettingsTabs::parse(tab))
        SettingsTabs::bringForward(*parsed);
}

bool SettingsWindow::visible() const
{
    return window_ && window_->isVisible();
}

SettingsForm* SettingsWindow::form(SettingsTab tab) const
{
    for (SettingsForm* f : forms_)
        if (f->tab() == tab)
            return f;
    return nullptr;
}

void SettingsWindow::makeForms()
{
    const QList<SettingsForm*> old = forms_;
    forms_.clear();
    // The order matters: forms_[0], [1] and [2] are handed to the views as the general, shortcuts
    // and plan forms, here and in open().
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::shortcuts, SettingsTab::plan}) {
        auto* f = new SettingsForm(service_, tab, this);
        f->setWindow(window_);
        forms_ << f;
    }
    // At the first opening there is no engine yet; open() passes the forms to load() instead.
    if (engine_) {
        Views& views = Views::current();
        views.setContext(*engine_, QStringLiteral("generalForm"), QVariant::fromValue(forms_[0]));
        views.setContext(*engine_, QStringLiteral("shortcutsForm"), QVariant::fromValue(forms_[1]));
        views.setContext(*engine_, QStringLiteral("planForm"), QVariant::fromValue(forms_[2]));
    }
    // The views let go of the old forms first.
    for (SettingsForm* f : old)
        f->deleteLater();
}

void SettingsWindow::open()
{
    if (!engine_) {
        makeForms();
        window_ = Views::current().load(engine_, QUrl(QStringLiteral("qrc:/qml/SettingsWindow.qml")),
            {{QStringLiteral("settings"), QVariant::fromValue(this)}, {QStringLiteral("appName"), appName()},
                {QStringLiteral("onWayland"), Main::onWayland()},
                {QStringLiteral("generalForm"), QVariant::fromValue(forms_[0])},
                {QStringLiteral("shortcutsForm"), QVariant::fromValue(forms_[1])},
                {QStringLiteral("planForm"), QVariant::fromValue(forms_[2])}});
        // These forms were made before the window existed, so they get it now.
        for (SettingsForm* f : forms_)
            f->setWindow(window_);
    } else if (!visible()) {
        // A window already on screen keeps its forms and is only brought to the front; a hidden
        // one starts with new forms.
        makeForms();
    }
    if (!window_)
        return;
    window_->show();
    window_->raise();
    window_->requestActivate();
}

} // namespace corvane
