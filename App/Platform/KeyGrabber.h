#pragma once

#include "Platform.h"

#include <QObject>
#include <QString>

#include <optional>

namespace corvane::platform {

// One key with its modifiers: a Qt key code and Qt modifier flags (Command is Control).
struct KeyCombo {
    int key = 0;
    Qt::KeyboardModifiers modifiers;

    friend bool operator==(const KeyCombo& a, const KeyCombo& b)
    {
        return a.key == b.key && a.modifiers == b.modifiers;
    }
    // Portable text such as "Ctrl+Alt+Space".
    QString text() const;
    static std::optional<KeyCombo> parse(const QString& text);
};

// System-wide key presses.
class KeyGrabber : public QObject, public Installed<KeyGrabber> {
    Q_OBJECT
public:
    virtual ~KeyGrabber() = default;
    // Whether the system or another client already holds the combination.
    virtual bool taken(const KeyCombo& combo) = 0;
    virtual bool grab(const KeyCombo& combo) = 0;
    virtual void release(const KeyCombo& combo) = 0;

signals:
    void pressed(const corvane::platform::KeyCombo& combo);
};

} // namespace corvane::platform

Q_DECLARE_METATYPE(corvane::platform::KeyCombo)
