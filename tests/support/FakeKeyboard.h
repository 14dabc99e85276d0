#pragma once

// Records chords instead of typing them; held modifiers and key lookups are scripted.

#include "Platform/Keyboard.h"

#include <QHash>
#include <QList>

#include <functional>

namespace corvane::test {

class FakeKeyboard final : public platform::Keyboard {
    Q_OBJECT
public:
    struct Chord {
        std::optional<quint16> code;
        char32_t letter;
        Qt::KeyboardModifier modifier;
        bool operator==(const Chord&) const = default;
    };
    QList<Chord> chords;
    // Keys typed with `press`: Qt key and modifiers.
    QList<QPair<int, Qt::KeyboardModifiers>> presses;
    // The layout: letter -> key; a letter missing here has no key.
    QHash<char32_t, quint16> layout = {{U'c', 54}, {U'e', 26}, {U'u', 30}, {U'v', 55}, {U'x', 53}};
    Qt::KeyboardModifiers modifiers;
    QList<int> down;
    // Called after each chord, as the front application would react to it.
    std::function<void(const Chord&)> onChord;

    std::optional<quint16> key(char32_t letter) override
    {
        const auto it = layout.constFind(letter);
        return it == layout.constEnd() ? std::nullopt : std::optional<quint16>(*it);
    }
    void chord(std::optional<quint16> code, char32_t letter, Qt::KeyboardModifier modifier) override
    {
        chords.append({code, letter, modifier});
        if (onChord)
            onChord(chords.last());
    }
    void press(int qtKey, Qt::KeyboardModifiers with) override
    {
        presses.append({qtKey, with});
        if (onPress)
            onPress(qtKey, with);
    }
    std::function<void(int, Qt::KeyboardModifiers)> onPress;
    Qt::KeyboardModifiers held() override { return modifiers; }
    bool isDown(int qtKey) override { return down.contains(qtKey); }
};

} // namespace corvane::test
