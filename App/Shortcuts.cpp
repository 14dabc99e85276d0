/*
 * Ties names to key combinations: the stored text in Defaults says what a name wants, and grabbed_
 * records what was actually obtained from KeyGrabber. create() and set() write the stored value
 * first and then call regrab(), which brings the grab in line with it. Several names may share one
 * combination and thus one grab, so a single key press is signalled once per name holding it.
 */
#include "Shortcuts.h"

#include "Platform/Defaults.h"

#include <memory>

namespace corvane {

using platform::Defaults;
using platform::KeyGrabber;

namespace {
std::unique_ptr<Shortcuts>& sharedSlot()
{
    static std::unique_ptr<Shortcuts> instance;
    return instance;
}
} // namespace

// Built on first use; a reference obtained here dangles after resetShared().
Shortcuts& Shortcuts::shared()
{
    auto& slot = sharedSlot();
    if (!slot)
        slot.reset(new Shortcuts);
    return *slot;
}

void Shortcuts::resetShared()
{
    sharedSlot().reset();
}

Shortcuts::Shortcuts()
{
    connect(&KeyGrabber::current(), &KeyGrabber::pressed, this, [this](const KeyCombo& combo) {
        HotKey::setLastPressed(combo);
        // Names are gathered before any signal goes out, because a receiver may call set() and
        // change grabbed_ during the loop.
        QStringList names;
        for (auto it = grabbed_.cbegin(); it != grabbed_.cend(); ++it)
            if (it.value() == combo)
                names << it.key();
        names.sort();
        for (const QString& name : std::as_const(names))
            emit pressed(name);
    });
}

void Shortcuts::create(const QString& name, std::optional<KeyCombo> initial)
{
    names_.insert(name);
    if (initial) {
        withInitial_.insert(name);
        // A stored empty text counts as present, so a shortcut the user cleared does not get its
        // initial combination back.
        if (!Defaults::current().contains(storageKey(name)))
            Defaults::current().set(storageKey(name), initial->text());
    }
    regrab(name);
}

std::optional<KeyCombo> Shortcuts::combination(const QString& name) const
{
    const auto text = Defaults::current().string(storageKey(name));
    if (!text || text->isEmpty())
        return std::nullopt;
    return KeyCombo::parse(*text);
}

void Shortcuts::set(const QString& name, std::optional<KeyCombo> combo)
{
    // Clearing a name that has an initial combination stores an empty text instead of removing the
    // key; otherwise the next create() would write the initial one again.
    if (combo)
        Defaults::current().set(storageKey(name), combo->text());
    else if (withInitial_.contains(name))
        Defaults::current().set(storageKey(name), QString());
    else
        Defaults::current().remove(storageKey(name));
    regrab(name);
    emit changed(name);
}

bool Shortcuts::taken(const KeyCombo& combo) const
{
    // Our own grab is not the system's.
    for (const KeyCombo& mine : grabbed_)
        if (mine == combo)
            return false;
    return KeyGrabber::current().taken(combo);
}

std::optional<QString> Shortcuts::holder(const KeyCombo& combo, const QString& except) const
{
    // Sorted, so that the same name is reported each time when several hold the combination.
    QStringList names(names_.cbegin(), names_.cend());
    names.sort();
    for (const QString& name : std::as_const(names))
        if (name != except && combination(name) == combo)
            return name;
    return std::nullopt;
}

void Shortcuts::regrab(const QString& name)
{
    names_.insert(name);
    const std::optional<KeyCombo> wanted = combination(name);
    auto sharedBy = [this](const KeyCombo& combo) {
        for (const KeyCombo& held : std::as_const(grabbed_))
            if (held == combo)
                return true;
        return false;
    };
    const auto held = grabbed_.constFind(name);
    std::optional<KeyCombo> old;
    if (held != grabbed_.constEnd()) {
        // A name whose earlier grab failed is absent from grabbed_, so it gets past this check and
        // is tried again.
        if (wanted && *held == *wanted)
            return;
        old = *held;
        // Removed before sharedBy() runs, which must count only other names; `old` is copied first
        // because removal invalidates the iterator.
        grabbed_.remove(name);
    }
    // The new key is grabbed before the old one goes, so that a name moving between keys that
    // another name shares never leaves a moment without the grab.
    if (wanted && (sharedBy(*wanted) || KeyGrabber::current().grab(*wanted)))
        grabbed_.insert(name, *wanted);
    // With A and B both on X, moving A to Y keeps X for B; X is released once B leaves it too.
    if (old && !sharedBy(*old))
        KeyGrabber::current().release(*old);
}

namespace HotKey {

namespace {
std::optional<KeyCombo>& lastSlot()
{
    static std::optional<KeyCombo> last;
    return last;
}
} // namespace

std::optional<KeyCombo> lastPressed()
{
    return lastSlot();
}

void setLastPressed(std::optional<KeyCombo> combo)
{
    lastSlot() = combo;
}

KeyCombo firstCandidate()
{
    return {Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier};
}

KeyCombo secondCandidate()
{
    return {Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier};
}

void createNames()
{
    Shortcuts& shortcuts = Shortcuts::shared();
    // Stays empty when both candidates are taken, and openBox then starts without a combination.
    std::optional<KeyCombo> initial;
    if (!KeyGrabber::current().taken(firstCandidate()))
        initial = firstCandidate();
    else if (!KeyGrabber::current().taken(secondCandidate()))
        initial = secondCandidate();
    shortcuts.create(openBox, initial);
    shortcuts.create(inPlace);
}

void keepOneForTheSelection()
{
    Shortcuts& shortcuts = Shortcuts::shared();
    const QString legacy[] = {legacyPrompt, legacyTranslation};
    for (const QString& name : legacy)
        shortcuts.create(name);
    // An existing inPlace combination wins, then legacyPrompt, then legacyTranslation.
    if (!shortcuts.combination(inPlace)) {
        for (const QString& name : legacy) {
            if (auto combo = shortcuts.combination(name)) {
                shortcuts.set(inPlace, combo);
                break;
            }
        }
    }
    // Cleared only after inPlace has taken over, so the shared grab is never dropped in between; a
    // repeated call finds nothing left to move.
    for (const QString& name : legacy)
        if (shortcuts.combination(name))
            shortcuts.set(name, std::nullopt);
}

} // namespace HotKey

} // namespace corvane
