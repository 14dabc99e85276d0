#pragma once

#include "Platform/KeyGrabber.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QList>

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace corvane::platform {

// The keysym that a Qt key code stands for; 0 when there is none.
uint32_t keysymOf(int key);

// Global hot keys as passive key grabs on the root window of Qt's own X connection.
class LinuxKeyGrabber final : public KeyGrabber, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    LinuxKeyGrabber();
    ~LinuxKeyGrabber() override;

    bool taken(const KeyCombo& combo) override;
    bool grab(const KeyCombo& combo) override;
    void release(const KeyCombo& combo) override;

    // The X key of a combination: keycode and core modifier mask; none when the layout lacks it.
    struct XKey {
        uint8_t code = 0;
        uint16_t mask = 0;
        bool operator==(const XKey&) const = default;
    };

private:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    std::optional<XKey> xkey(const KeyCombo& combo);
    // Grabs the key with every Lock/NumLock variant; on any refusal the variants already
    // grabbed are released again. False when refused (XCB_ACCESS: another client holds it).
    bool grabAll(const XKey& key);
    void ungrabAll(const XKey& key);
    QList<uint16_t> variants(uint16_t mask) const;
    // Connects to the server's keyboard state the first time; whether grabs can be made.
    bool ready();
    void refreshKeymap();
    void regrabEverything();

    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    uint8_t xkbEvent_ = 0;
    uint16_t numLock_ = 0;
    uint8_t minCode_ = 8;
    uint8_t maxCode_ = 255;
    int perCode_ = 0;
    QList<uint32_t> keysyms_;
    // Our grabs, with the X key each was grabbed as.
    QList<QPair<KeyCombo, XKey>> held_;
    // The keycode currently down, so that auto-repeat reports one press.
    uint8_t down_ = 0;
    uint32_t lastPress_ = 0;
    bool accessRefused_ = false;
    bool opened_ = false;
};

} // namespace corvane::platform
