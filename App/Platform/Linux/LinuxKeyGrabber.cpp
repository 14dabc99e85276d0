#include "LinuxKeyGrabber.h"

#include <QGuiApplication>
#include <QMetaObject>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace corvane::platform {

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

} // namespace

uint32_t keysymOf(int key)
{
    struct Pair {
        int key;
        uint32_t sym;
    };
    static const Pair special[] = {
        {Qt::Key_Space, XK_space}, {Qt::Key_Return, XK_Return}, {Qt::Key_Enter, XK_KP_Enter},
        {Qt::Key_Escape, XK_Escape}, {Qt::Key_Tab, XK_Tab}, {Qt::Key_Backspace, XK_BackSpace},
        {Qt::Key_Delete, XK_Delete}, {Qt::Key_Insert, XK_Insert}, {Qt::Key_Home, XK_Home},
        {Qt::Key_End, XK_End}, {Qt::Key_PageUp, XK_Prior}, {Qt::Key_PageDown, XK_Next},
        {Qt::Key_Left, XK_Left}, {Qt::Key_Right, XK_Right}, {Qt::Key_Up, XK_Up}, {Qt::Key_Down, XK_Down},
        {Qt::Key_Pause, XK_Pause}, {Qt::Key_Print, XK_Print},
    };
    for (const Pair& p : special)
        if (p.key == key)
            return p.sym;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + uint32_t(key - Qt::Key_F1);
    // Latin-1 keys: Qt names letters by their upper case, X by their lower case.
    if (key >= 0x20 && key <= 0xff) {
        if (key >= 'A' && key <= 'Z')
            return uint32_t(key - 'A' + 'a');
        return uint32_t(key);
    }
    return 0;
}

namespace {

uint16_t maskOf(Qt::KeyboardModifiers modifiers)
{
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

constexpr uint8_t accessError = 10; // XCB_ACCESS: another client holds the grab

} // namespace

LinuxKeyGrabber::LinuxKeyGrabber() = default;

// Set up on the first grab rather than at start: the round trips to the server need not hold
// up the launch.
bool LinuxKeyGrabber::ready()
{
    if (std::exchange(opened_, true))
        return connection_ != nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    connection_ = x11->connection();
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // A held hot key repeats as presses only, without the releases in between.
    if (Display* display = x11->display())
        XkbSetDetectableAutoRepeat(display, True, nullptr);
    const auto cookie = xcb_query_extension(connection_, 9, "XKEYBOARD");
    if (Reply<xcb_query_extension_reply_t> ext{xcb_query_extension_reply(connection_, cookie, nullptr), &std::free};
        ext && ext->present)
        xkbEvent_ = ext->first_event;
    refreshKeymap();
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
}

LinuxKeyGrabber::~LinuxKeyGrabber()
{
    if (connection_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void LinuxKeyGrabber::refreshKeymap()
{
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    minCode_ = setup->min_keycode;
    maxCode_ = setup->max_keycode;
    const auto cookie = xcb_get_keyboard_mapping(connection_, minCode_, uint8_t(maxCode_ - minCode_ + 1));
    Reply<xcb_get_keyboard_mapping_reply_t> map{xcb_get_keyboard_mapping_reply(connection_, cookie, nullptr), &std::free};
    keysyms_.clear();
    perCode_ = 0;
    if (map) {
        perCode_ = map->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
        for (int i = 0; i < n; ++i)
            keysyms_ << syms[i];
    }

    // NumLock sits on whichever modifier the server maps it to (usually Mod2).
    numLock_ = 0;
    uint8_t numLockCode = 0;
    for (int code = minCode_; code <= maxCode_ && perCode_ > 0; ++code)
        for (int level = 0; level < perCode_; ++level)
            if (keysyms_.value((code - minCode_) * perCode_ + level) == XK_Num_Lock)
                numLockCode = uint8_t(code);
    if (numLockCode) {
        const auto mc = xcb_get_modifier_mapping(connection_);
        Reply<xcb_get_modifier_mapping_reply_t> mods{xcb_get_modifier_mapping_reply(connection_, mc, nullptr), &std::free};
        if (mods) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
            const int per = mods->keycodes_per_modifier;
            for (int m = 0; m < 8; ++m)
                for (int k = 0; k < per; ++k)
                    if (codes[m * per + k] == numLockCode)
                        numLock_ = uint16_t(1 << m);
        }
    }
}

std::optional<LinuxKeyGrabber::XKey> LinuxKeyGrabber::xkey(const KeyCombo& combo)
{
    const uint32_t sym = keysymOf(combo.key);
    if (!sym || perCode_ == 0)
        return std::nullopt;
    // The first keycode that gives the symbol at its first level in any group, else at any level.
    for (int pass = 0; pass < 2; ++pass) {
        for (int code = minCode_; code <= maxCode_; ++code) {
            for (int level = 0; level < perCode_; ++level) {
                if (pass == 0 && level % 2 != 0)
                    continue;
                if (keysyms_.value((code - minCode_) * perCode_ + level) == sym)
                    return XKey{uint8_t(code), maskOf(combo.modifiers)};
            }
        }
    }
    return std::nullopt;
}

QList<uint16_t> LinuxKeyGrabber::variants(uint16_t mask) const
{
    // CapsLock and NumLock change the state that a grab matches exactly.
    QList<uint16_t> out = {mask, uint16_t(mask | XCB_MOD_MASK_LOCK)};
    if (numLock_)
        out << uint16_t(mask | numLock_) << uint16_t(mask | numLock_ | XCB_MOD_MASK_LOCK);
    return out;
}

bool LinuxKeyGrabber::grabAll(const XKey& key)
{
    const QList<uint16_t> masks = variants(key.mask);
    QList<xcb_void_cookie_t> cookies;
    for (uint16_t mask : masks)
        cookies << xcb_grab_key_checked(connection_, 1, root_, mask, key.code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    bool refused = false;
    QList<uint16_t> granted;
    for (int i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookies[i])) {
            refused = true;
            if (error->error_code == accessError)
                accessRefused_ = true;
            std::free(error);
        } else {
            granted << masks[i];
        }
    }
    if (refused) {
        for (uint16_t mask : granted)
            xcb_ungrab_key(connection_, key.code, root_, mask);
        xcb_flush(connection_);
        return false;
    }
    return true;
}

void LinuxKeyGrabber::ungrabAll(const XKey& key)
{
    for (uint16_t mask : variants(key.mask))
        xcb_ungrab_key(connection_, key.code, root_, mask);
    xcb_flush(connection_);
}

bool LinuxKeyGrabber::taken(const KeyCombo& combo)
{
    for (const auto& [mine, key] : held_)
        if (mine == combo)
            return false;
    if (!ready())
        return false;
    const auto key = xkey(combo);
    if (!key)
        return false; // nothing on this layout can press it, so nobody holds it either
    accessRefused_ = false;
    if (!grabAll(*key))
        return accessRefused_;
    ungrabAll(*key);
    return false;
}

bool LinuxKeyGrabber::grab(const KeyCombo& combo)
{
    if (!ready())
        return false;
    for (const auto& [mine, key] : held_)
        if (mine == combo)
            return true;
    const auto key = xkey(combo);
    if (!key || !grabAll(*key))
        return false;
    held_.append({combo, *key});
    return true;
}

void LinuxKeyGrabber::release(const KeyCombo& combo)
{
    for (qsizetype i = 0; i < held_.size(); ++i) {
        if (held_[i].first == combo) {
            ungrabAll(held_[i].second);
            held_.removeAt(i);
            return;
        }
    }
}

void LinuxKeyGrabber::regrabEverything()
{
    // Only keys whose code or modifiers moved are grabbed anew: ungrabbing the others, even for a
    // moment, would let a press that arrives meanwhile go to the focused window instead of us
    // (xdotool and layout switches change the mapping all the time).
    refreshKeymap();
    QList<QPair<KeyCombo, XKey>> kept;
    for (const auto& [combo, old] : std::as_const(held_)) {
        const auto key = xkey(combo);
        if (key && *key == old) {
            kept.append({combo, old});
            continue;
        }
        ungrabAll(old);
        if (key && grabAll(*key))
            kept.append({combo, *key});
    }
    held_ = kept;
}

bool LinuxKeyGrabber::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    if (type != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        // The release may reach one of our windows instead of the root once the grab has ended.
        if (kind == XCB_KEY_RELEASE) {
            if (key->detail == down_)
                down_ = 0;
            return false;
        }
        if (key->event != root_)
            return false;
        const uint16_t state = key->state & ~uint16_t(XCB_MOD_MASK_LOCK | numLock_);
        // Auto-repeat: presses of a held key follow each other closely. A release we never saw
        // (another client had the keyboard) must not swallow the next real press.
        const bool repeat = key->detail == down_ && uint32_t(key->time - lastPress_) < 700;
        lastPress_ = key->time;
        if (repeat)
            return false;
        for (const auto& [combo, grabbed] : std::as_const(held_)) {
            if (grabbed.code == key->detail && grabbed.mask == (state & 0xff)) {
                down_ = key->detail;
                const KeyCombo pressedCombo = combo;
                // After Qt's own handling of this event (which records its time for activation).
                QMetaObject::invokeMethod(this, [this, pressedCombo] { emit pressed(pressedCombo); }, Qt::QueuedConnection);
                break;
            }
        }
        // Qt finds no window of its own for the root and only takes the event's time.
        return false;
    }
    const bool mapping = kind == XCB_MAPPING_NOTIFY
        && reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_KEYBOARD;
    // XKB's new-keyboard notification: the XKB event with subtype 0.
    const bool newKeyboard = xkbEvent_ && kind == xkbEvent_ && reinterpret_cast<const uint8_t*>(event)[1] == 0;
    if (mapping || newKeyboard)
        QMetaObject::invokeMethod(this, [this] { regrabEverything(); }, Qt::QueuedConnection);
    return false;
}

} // namespace corvane::platform
