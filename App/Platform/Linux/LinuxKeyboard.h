#pragma once

#include "Platform/Keyboard.h"

#include <QString>

typedef struct _XDisplay Display;
struct xkb_context;
struct xkb_keymap;

namespace corvane::platform {

// Synthetic chords through XTest on a private Xlib connection, keys looked up with xkbcommon in
// the layouts the server has now. Key state comes from XQueryKeymap.
class LinuxKeyboard final : public Keyboard {
    Q_OBJECT
public:
    LinuxKeyboard();
    ~LinuxKeyboard() override;

    std::optional<quint16> key(char32_t letter) override;
    void chord(std::optional<quint16> code, char32_t letter, Qt::KeyboardModifier modifier) override;
    void press(int qtKey, Qt::KeyboardModifiers modifiers) override;
    Qt::KeyboardModifiers held() override;
    bool isDown(int qtKey) override;

private:
    // Opens the connection and loads the keymap the first time; whether the connection is open.
    bool ready();
    // Reloads the keymap when the layouts or the key mapping changed since the last look.
    void refresh();
    void loadKeymap();
    int activeLayout();
    std::optional<quint16> keyFor(unsigned int keysym, int layout);
    std::optional<quint16> spareKey();
    QList<quint16> pressedKeys();
    unsigned int symOf(quint16 code);
    // Whether the key gives `keysym` without modifiers in some layout.
    bool gives(quint16 code, unsigned int keysym);

    Display* display_ = nullptr;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    int device_ = -1;
    int xkbEventBase_ = -1;
    bool opened_ = false;
};

} // namespace corvane::platform
