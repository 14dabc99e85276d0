#pragma once

// Named global shortcuts kept in the user defaults, and the application's two hot-key names.

#include "Platform/KeyGrabber.h"
#include "Task.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace corvane {

using platform::KeyCombo;

class Shortcuts : public QObject {
    Q_OBJECT
public:
    static Shortcuts& shared();
    // Drops the shared registry, so that the next use starts from the defaults again (tests).
    static void resetShared();

    // Stores `initial` only when the defaults hold no entry at all for the name.
    void create(const QString& name, std::optional<KeyCombo> initial = std::nullopt);
    std::optional<KeyCombo> combination(const QString& name) const;
    // Clearing a name created with an initial combination leaves a "cleared" entry, so the
    // initial combination does not come back; clearing any other name removes its entry.
    void set(const QString& name, std::optional<KeyCombo> combo);
    bool taken(const KeyCombo& combo) const;
    // Another name of ours that has `combo`, other than `except`; none when no other name has it.
    std::optional<QString> holder(const KeyCombo& combo, const QString& except) const;

    // The next key-down of the name's combination, anywhere in the system.
    auto keyDown(const QString& name)
    {
        return waitFor<void>([this, name](Resolver<void> done) {
            auto c = connect(this, &Shortcuts::pressed, [done, name](const QString& pressed) {
                if (pressed == name)
                    done();
            });
            return [c] { disconnect(c); };
        });
    }

    static QString storageKey(const QString& name) { return QStringLiteral("shortcut.") + name; }

signals:
    void pressed(const QString& name);
    void changed(const QString& name);

private:
    Shortcuts();
    void regrab(const QString& name);

    QSet<QString> withInitial_;
    QSet<QString> names_;
    // The names whose combination is grabbed. Names may share one grab: the X server keeps one
    // grab per key and client, so it is released only when no name holds the key any more.
    QHash<QString, KeyCombo> grabbed_;
};

// The application's hot-key names.
namespace HotKey {
inline const QString openBox = QStringLiteral("openBox");
inline const QString inPlace = QStringLiteral("inPlace");
inline const QString legacyPrompt = QStringLiteral("inPlacePrompt");
inline const QString legacyTranslation = QStringLiteral("showTranslation");

// The two candidates for the compose box, in order of preference.
KeyCombo firstCandidate();
KeyCombo secondCandidate();
// Creates both names, the compose box with the first candidate the system leaves free.
void createNames();
// Moves an older name's shortcut into inPlace when it has none, then clears the older names.
void keepOneForTheSelection();
// The combination of the latest hot-key press: its keys may still be down while that press's
// request types into other applications.
std::optional<KeyCombo> lastPressed();
void setLastPressed(std::optional<KeyCombo> combo);
} // namespace HotKey

} // namespace corvane
