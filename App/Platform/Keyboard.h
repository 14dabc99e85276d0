#pragma once

#include "Platform.h"

#include <QObject>

#include <optional>

namespace corvane::platform {

// Synthetic key chords and the state of the keys. Modifiers are Qt's, mapped as Qt does on macOS:
// Command is Qt::ControlModifier, Control is Qt::MetaModifier, Option is Qt::AltModifier.
class Keyboard : public QObject, public Installed<Keyboard> {
    Q_OBJECT
public:
    virtual ~Keyboard() = default;

    // The key that gives `letter` (lower case) without modifiers in the current layout, else in
    // another installed layout; none when no layout has it.
    virtual std::optional<quint16> key(char32_t letter) = 0;
    // Types `modifier` + the letter, key-down then key-up, carrying that one modifier only. On
    // `code` when given; with none, on a spare key that gives the letter for the chord.
    virtual void chord(std::optional<quint16> code, char32_t letter, Qt::KeyboardModifier modifier) = 0;
    // Types one key that is no letter (Qt::Key_Insert, ...) with exactly these modifiers.
    virtual void press(int qtKey, Qt::KeyboardModifiers modifiers) = 0;
    // Which of Command, Control, Option and Shift are held now.
    virtual Qt::KeyboardModifiers held() = 0;
    // Whether a key is down now: Qt::Key_Return, Qt::Key_Enter (keypad), Qt::Key_Control (either
    // Command key), or any other key that a hot key can be made of.
    virtual bool isDown(int qtKey) = 0;
};

} // namespace corvane::platform
