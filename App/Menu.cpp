/*
 * Builds the application's menu and backs two controls: the target language picker and the
 * shortcut recorder. The picker keeps no choice of its own but reads and writes one stored
 * default, so the menu and the list of rows for QML agree. The recorder checks a key press and
 * hands it to the shared shortcut registry, whose change signal then refreshes both the recorder's
 * text and the menu. The menu is thrown away and built again from current state at each opening
 * and when a shortcut or the last answer changes.
 */
#include "Menu.h"

#include "App.h"
#include "Box.h"
#include "InPlace.h"
#include "Platform/Defaults.h"
#include "Platform/Pasteboard.h"
#include "Platform/Workspace.h"
#include "Settings.h"
#include "Shortcuts.h"
#include "Updates.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QKeySequence>
#include <QMenu>

namespace corvane {

using namespace platform;

namespace {
const QString targetKey = QStringLiteral("target");
}

TargetPicker::TargetPicker(QObject* parent)
    : QObject(parent)
{
    connect(&Defaults::current(), &Defaults::changed, this, [this](const QString& key) {
        if (key == targetKey)
            emit changed();
    });
}

QList<TargetPicker::Row> TargetPicker::languageRows(const QStringList& codes)
{
    QList<Row> out;
    for (const QString& code : codes)
        out << Row{Languages::name(code), code};
    return out;
}

QList<TargetPicker::Row> TargetPicker::rows(bool asks, const std::optional<QString>& stored)
{
    QList<Row> out;
    // The extra row has no code and exists only until a language is stored; selection() returns
    // the same absent value in that case, so this row is the one ticked.
    if (asks && !stored)
        out << Row{qtTrId("first.choose"), std::nullopt};
    out += languageRows(Languages::codes());
    return out;
}

std::optional<QString> TargetPicker::selection(bool asks, const std::optional<QString>& stored)
{
    if (stored)
        return stored;
    // English stands in when nothing is stored and the picker does not ask. It is only shown as
    // chosen, not written to the defaults.
    return asks ? std::nullopt : std::optional<QString>(QStringLiteral("en"));
}

std::optional<QString> TargetPicker::stored()
{
    return Defaults::current().string(targetKey);
}

void TargetPicker::choose(const std::optional<QString>& code)
{
    if (code)
        Defaults::current().set(targetKey, *code);
    else
        Defaults::current().remove(targetKey);
}

void TargetPicker::setAsks(bool asks)
{
    if (asks_ == asks)
        return;
    asks_ = asks;
    emit changed();
}

QString TargetPicker::title() const
{
    return qtTrId("settings.target");
}

QVariantList TargetPicker::rowList() const
{
    QVariantList out;
    // An absent code becomes an empty string here, so the reader of the list sees the "choose" row
    // as the one with an empty value.
    for (const Row& row : rows(asks_, stored()))
        out << QVariantMap{{QStringLiteral("text"), row.text}, {QStringLiteral("value"), row.value.value_or(QString())}};
    return out;
}

void TargetPicker::fill(QMenu& menu, bool asks)
{
    menu.clear();
    auto* group = new QActionGroup(&menu);
    group->setExclusive(true);
    const auto kept = stored();
    const auto chosen = selection(asks, kept);
    for (const Row& row : rows(asks, kept)) {
        QAction* action = menu.addAction(row.text);
        action->setCheckable(true);
        action->setChecked(row.value == chosen);
        action->setData(row.value.value_or(QString()));
        group->addAction(action);
        // Copied into the handler, because `row` belongs to a list that is gone by the time the
        // entry is clicked.
        const auto value = row.value;
        QObject::connect(action, &QAction::triggered, &menu, [value] { choose(value); });
    }
}

ShortcutRecorderModel::ShortcutRecorderModel(QObject* parent)
    : QObject(parent)
{
    connect(&Shortcuts::shared(), &Shortcuts::changed, this, [this](const QString& name) {
        if (name == name_)
            emit changed();
    });
}

void ShortcutRecorderModel::setName(const QString& name)
{
    if (name_ == name)
        return;
    name_ = name;
    emit changed();
}

QString ShortcutRecorderModel::text() const
{
    return MenuItems::decoration(name_);
}

bool ShortcutRecorderModel::record(int key, int modifiers)
{
    // Other bits, such as the keypad flag, are dropped, so that the same key compares equal
    // wherever it was pressed.
    const auto mods = Qt::KeyboardModifiers(modifiers) & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool lone = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
    const bool function = key >= Qt::Key_F1 && key <= Qt::Key_F35;
    // A key other than F1 to F35 needs Control, Alt or Meta, or it would be lost to ordinary
    // typing: Shift+A is refused, Control+Shift+A goes on, and F5 goes on alone.
    if (name_.isEmpty() || lone || (!function && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)))
        return false;
    const KeyCombo combo{key, mods};
    // One key for two names would fire both, and clearing one would drop the other's grab.
    const auto other = Shortcuts::shared().holder(combo, name_);
    const QString holder = !other ? QString()
        : *other == HotKey::openBox ? qtTrId("menu.open")
        : *other == HotKey::inPlace ? qtTrId("menu.inPlace")
                                    : *other;
    // Set before the refusal below, so that the view can name who has the key. A combination
    // without another holder empties it, which also removes the name left by an earlier try.
    if (holder != holder_) {
        holder_ = holder;
        emit changed();
    }
    // Refused as well when the registry reports the combination as taken though no other name here
    // holds it; `holder_` is then empty.
    if (other || Shortcuts::shared().taken(combo))
        return false;
    Shortcuts::shared().set(name_, combo);
    emit recorded();
    return true;
}

void ShortcutRecorderModel::clear()
{
    if (name_.isEmpty())
        return;
    // An absent combination takes the shortcut away from this name; text() is then empty.
    Shortcuts::shared().set(name_, std::nullopt);
    emit recorded();
}

QString MenuItems::decoration(const QString& name)
{
    const auto combo = Shortcuts::shared().combination(name);
    if (!combo)
        return {};
    return QKeySequence(QKeyCombination(combo->modifiers, Qt::Key(combo->key))).toString(QKeySequence::NativeText);
}

// The menu owns this object, so both go together; the delegate is only referenced and must outlive
// them.
MenuItems::MenuItems(Delegate& delegate, QMenu& menu)
    : QObject(&menu), delegate_(delegate), menu_(menu)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    menu_.setFont(font);
    // A child of the menu and made once: clearing the menu in build() removes its entry but leaves
    // the submenu itself, which is added again each time.
    picker_ = new QMenu(qtTrId("settings.target"), &menu_);
    picker_->setObjectName(QStringLiteral("settings.target"));
    connect(picker_, &QMenu::aboutToShow, this, [this] { TargetPicker::fill(*picker_, false); });
    build();
    // Entries that depend on changing state are decided each time the menu opens.
    connect(&menu_, &QMenu::aboutToShow, this, &MenuItems::build);
    connect(&Shortcuts::shared(), &Shortcuts::changed, this, &MenuItems::build);
    connect(&delegate_.box(), &Box::lastAnswerChanged, this, &MenuItems::build);
}

// A change that arrives while the menu is open is not lost: aboutToShow comes before the menu
// counts as visible, so the next opening builds it in.
void MenuItems::build()
{
    // Rebuilding while the menu is open would drop the entry under the pointer.
    if (menu_.isVisible())
        return;
    menu_.clear();
    Box& box = delegate_.box();

    QAction* open = menu_.addAction(qtTrId("menu.open"), &box, [&box] { box.open(); });
    open->setObjectName(QStringLiteral("menu.open"));
    if (const QString keys = decoration(HotKey::openBox); !keys.isEmpty()) {
        // Shown only: the registry delivers the key itself.
        open->setShortcut(QKeySequence(keys, QKeySequence::NativeText));
        open->setShortcutContext(Qt::WidgetShortcut);
    }

    QAction* inPlace = menu_.addAction(qtTrId("menu.inPlace"), &delegate_, [this] { delegate_.inPlace().run(true); });
    inPlace->setObjectName(QStringLiteral("menu.inPlace"));
    if (const QString keys = decoration(HotKey::inPlace); !keys.isEmpty()) {
        inPlace->setShortcut(QKeySequence(keys, QKeySequence::NativeText));
        inPlace->setShortcutContext(Qt::WidgetShortcut);
    }

    QAction* copyLast = menu_.addAction(qtTrId("menu.copyLast"), &box, [&box] {
        // Read at the click, not when the entry was built, so the newest answer is the one copied.
        const QString answer = box.lastAnswer().value_or(QString());
        Pasteboard& pasteboard = Pasteboard::current();
        pasteboard.write({{{pasteboard.plainTextType(), answer.toUtf8()}}});
    });
    copyLast->setObjectName(QStringLiteral("menu.copyLast"));
    copyLast->setEnabled(box.lastAnswer().has_value());

    menu_.addSeparator();
    TargetPicker::fill(*picker_, false);
    menu_.addMenu(picker_);
    menu_.addSeparator();

    QAction* settings = menu_.addAction(qtTrId("menu.settings"), &delegate_, [this] {
        // The tab that still needs attention is chosen before the window opens, so that settings
        // come up on it.
        if (const auto tab = SettingsTabs::needed(delegate_.service()))
            SettingsTabs::bringForward(*tab);
        Workspace::current().activate();
        delegate_.openSettings();
    });
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setShortcutContext(Qt::WidgetShortcut);

    if (Updates* updates = Updates::shared()) {
        QAction* update = menu_.addAction(qtTrId("menu.update"), &delegate_, [updates] { updates->checkForUpdates(); });
        update->setObjectName(QStringLiteral("menu.update"));
    }

    if (const auto help = Links::page(QStringLiteral("support"))) {
        // Copied out, since `help` ends with this block and the handler runs later.
        const QUrl address = *help;
        menu_.addAction(qtTrId("menu.help"), &delegate_, [address] { Workspace::current().open(address); });
    }

    QAction* quit = menu_.addAction(qtTrId("menu.quit"), &delegate_, [] { QCoreApplication::quit(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WidgetShortcut);
}

} // namespace corvane
