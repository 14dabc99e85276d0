/*
 * Types key chords into whichever window has the focus and answers which keys are down, through an
 * X connection separate from Qt's. The public calls first pass through ready() and refresh(), so
 * the connection opens on demand and the keymap is reloaded if the server announced a change.
 * Symbols are then turned into keycodes by keyFor() and keycodes back into symbols by symOf(),
 * both against keymap_. That pointer stays null when XKB setup or the keymap load fails, so
 * lookups must check it first. Before sending a chord, chord() and press() release the modifiers
 * that are physically held.
 */
#include "LinuxKeyboard.h"

#include "LinuxKeyGrabber.h"

#include "Platform/Workspace.h"
#include "Terminals.h"

#include <QSet>

#include <chrono>
#include <thread>
#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace corvane::platform {

namespace {

// Long enough for clients to fetch a changed key mapping before the key arrives, and to translate
// the key before the mapping goes back.
constexpr std::chrono::milliseconds remapSettle{20};

// Decides which held keys are let go before a synthetic chord. The set is wider than that of
// modifierOf(): Hyper, level 5 shift and Mode_switch are released too, though held() has no Qt
// modifier to report for them.
bool isModifierSym(unsigned int sym)
{
    switch (sym) {
    case XKB_KEY_Shift_L: case XKB_KEY_Shift_R:
    case XKB_KEY_Control_L: case XKB_KEY_Control_R:
    case XKB_KEY_Alt_L: case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L: case XKB_KEY_Meta_R:
    case XKB_KEY_Super_L: case XKB_KEY_Super_R:
    case XKB_KEY_Hyper_L: case XKB_KEY_Hyper_R:
    case XKB_KEY_ISO_Level3_Shift: case XKB_KEY_ISO_Level5_Shift:
    case XKB_KEY_Mode_switch:
        return true;
    default:
        return false;
    }
}

// AltGr (ISO_Level3_Shift) counts as Alt and both Meta and Super count as Qt's Meta. An empty
// result lets held() combine the answers for ordinary keys without effect.
Qt::KeyboardModifiers modifierOf(unsigned int sym)
{
    switch (sym) {
    case XKB_KEY_Shift_L: case XKB_KEY_Shift_R:
        return Qt::ShiftModifier;
    case XKB_KEY_Control_L: case XKB_KEY_Control_R:
        return Qt::ControlModifier;
    case XKB_KEY_Alt_L: case XKB_KEY_Alt_R: case XKB_KEY_ISO_Level3_Shift:
        return Qt::AltModifier;
    case XKB_KEY_Super_L: case XKB_KEY_Super_R: case XKB_KEY_Meta_L: case XKB_KEY_Meta_R:
        return Qt::MetaModifier;
    default:
        return {};
    }
}

} // namespace

LinuxKeyboard::LinuxKeyboard() = default;

// Opened on first use, not at start: the launch does not wait for a second X connection and
// a compiled keymap that only a paste or a key check needs.
bool LinuxKeyboard::ready()
{
    // The flag is set before the attempt, so a failed open is remembered and not tried again;
    // later calls only report whether a display exists.
    if (std::exchange(opened_, true))
        return display_ != nullptr;
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return false;
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    // These events are what refresh() looks for later. Without the extension the base becomes -1,
    // which refresh() tests so that no event type is mistaken for an XKB one.
    if (XkbQueryExtension(display_, &opcode, &xkbEventBase_, &error, &major, &minor))
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
            XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    else
        xkbEventBase_ = -1;
    xcb_connection_t* connection = XGetXCBConnection(display_);
    // xkbcommon needs the extension set up on this connection before it can read a keymap from the
    // device. If this fails the display stays open and ready() still returns true, so callers
    // check keymap_ separately.
    if (xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        device_ = xkb_x11_get_core_keyboard_device_id(connection);
        loadKeymap();
    }
    return display_ != nullptr;
}

// Any of the three is null when ready() never ran or stopped early, hence the separate checks.
LinuxKeyboard::~LinuxKeyboard()
{
    if (keymap_)
        xkb_keymap_unref(keymap_);
    if (context_)
        xkb_context_unref(context_);
    if (display_)
        XCloseDisplay(display_);
}

void LinuxKeyboard::loadKeymap()
{
    if (!context_ || device_ < 0)
        return;
    xkb_keymap* fresh = xkb_x11_keymap_new_from_device(context_, XGetXCBConnection(display_), device_,
        XKB_KEYMAP_COMPILE_NO_FLAGS);
    // A failed load keeps the previous keymap: the old one is dropped only once its replacement
    // exists.
    if (!fresh)
        return;
    if (keymap_)
        xkb_keymap_unref(keymap_);
    keymap_ = fresh;
}

void LinuxKeyboard::refresh()
{
    if (!ready())
        return;
    bool stale = false;
    // Drains the whole queue without blocking, since nothing else reads this connection's events.
    // A burst of changes costs one reload after the loop, not one per event.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // All XKB events share one type number, so the base alone identifies them; only the two
        // kinds selected in ready() are expected. MappingNotify reaches every client without being
        // selected.
        if (event.type == MappingNotify || (xkbEventBase_ >= 0 && event.type == xkbEventBase_))
            stale = true;
    }
    if (stale)
        loadKeymap();
}

int LinuxKeyboard::activeLayout()
{
    XkbStateRec state{};
    // Falls back to the first layout when the server gives no state.
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success)
        return 0;
    return state.group;
}

// Needs a loaded keymap. Only level 0 is searched, so a symbol that takes Shift or AltGr is not
// found. The lowest matching keycode wins.
std::optional<quint16> LinuxKeyboard::keyFor(unsigned int keysym, int layout)
{
    const xkb_keycode_t low = xkb_keymap_min_keycode(keymap_);
    // Core X keycodes fit in one byte, while xkbcommon's may go higher.
    const xkb_keycode_t high = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    for (xkb_keycode_t code = low; code <= high; ++code) {
        // A key with fewer groups than the layout wraps around, as the server does.
        const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap_, code);
        if (groups == 0)
            continue;
        const xkb_keysym_t* syms = nullptr;
        // For example, layout 2 on a key with two groups reads group 0, and layout 3 reads group
        // 1.
        const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, xkb_layout_index_t(layout) % groups, 0, &syms);
        for (int i = 0; i < count; ++i)
            if (syms[i] == keysym)
                return quint16(code);
    }
    return std::nullopt;
}

// Prefers the active layout, then tries the others in order. With US as layout 0 and Russian as
// layout 1 active, 'v' is missing from layout 1 and is found on the US V key. When no layout has
// the letter the result is empty, which chord() accepts and answers with a spare key.
std::optional<quint16> LinuxKeyboard::key(char32_t letter)
{
    refresh();
    if (!keymap_)
        return std::nullopt;
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(letter);
    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    const int active = activeLayout();
    if (auto code = keyFor(keysym, active))
        return code;
    const int layouts = int(xkb_keymap_num_layouts(keymap_));
    for (int layout = 0; layout < layouts; ++layout) {
        if (layout == active)
            continue;
        if (auto code = keyFor(keysym, layout))
            return code;
    }
    return std::nullopt;
}

// A key counts as spare when it has no groups at all in the current keymap.
std::optional<quint16> LinuxKeyboard::spareKey()
{
    if (!keymap_)
        return std::nullopt;
    // The floor of 8 is the lowest legal X keycode. It also ends the downward loop: the counter is
    // unsigned and would wrap around if the bound were 0.
    const xkb_keycode_t low = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap_), 8);
    const xkb_keycode_t high = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    // From the top: the high codes are the ones keyboards leave empty.
    for (xkb_keycode_t code = high; code >= low; --code)
        if (xkb_keymap_num_layouts_for_key(keymap_, code) == 0)
            return quint16(code);
    return std::nullopt;
}

// Reads the first layout whatever is active, at level 0, so that Shift being held does not change
// the symbol. Without a keymap, or for an empty key, the result is XKB_KEY_NoSymbol.
unsigned int LinuxKeyboard::symOf(quint16 code)
{
    const xkb_keysym_t* syms = nullptr;
    if (keymap_ && xkb_keymap_key_get_syms_by_level(keymap_, code, 0, 0, &syms) > 0)
        return syms[0];
    return XKB_KEY_NoSymbol;
}

QList<quint16> LinuxKeyboard::pressedKeys()
{
    QList<quint16> keys;
    if (!display_)
        return keys;
    char map[32] = {};
    XQueryKeymap(display_, map);
    // One bit per keycode: code 38 is byte 4, bit 6. Codes below 8 are never used by X.
    for (int code = 8; code < 256; ++code)
        if (map[code / 8] & (1 << (code % 8)))
            keys << quint16(code);
    return keys;
}

void LinuxKeyboard::chord(std::optional<quint16> code, char32_t letter, Qt::KeyboardModifier modifier)
{
    if (!ready())
        return;
    refresh();
    if (!keymap_)
        return;
    // Command and Control both type Ctrl here; terminals take Shift too for copy and paste.
    bool shift = false;
    if (modifier == Qt::ControlModifier && (letter == U'v' || letter == U'c') && Workspace::installed()) {
        if (auto front = Workspace::current().front())
            shift = terminals::pasteKey(*front) == terminals::PasteKey::ctrlShiftV;
    }
    // All needed keys are looked up before any event is sent, so a missing one leaves the user's
    // keys untouched. Shift matters only for the terminal variant.
    const auto control = keyFor(XKB_KEY_Control_L, activeLayout());
    const auto shiftKey = keyFor(XKB_KEY_Shift_L, activeLayout());
    if (!control || (shift && !shiftKey))
        return;

    // Modifiers the user still holds would join the chord: let them go, and never press them again.
    for (quint16 held : pressedKeys())
        if (isModifierSym(symOf(held)))
            XTestFakeKeyEvent(display_, held, False, CurrentTime);

    std::optional<quint16> spare;
    if (!code) {
        spare = spareKey();
        if (!spare)
            return;
        // Both levels are filled, so the key also gives a sensible symbol when Shift is part of
        // the chord: 'v' plain, 'V' shifted.
        const xkb_keysym_t lower = xkb_utf32_to_keysym(letter);
        KeySym syms[2] = {lower, xkb_keysym_to_upper(lower)};
        XChangeKeyboardMapping(display_, *spare, 2, syms, 1);
        // The sync makes sure the server has applied the mapping before the wait starts; otherwise
        // the request could still sit in Xlib's buffer during the sleep.
        XSync(display_, False);
        std::this_thread::sleep_for(remapSettle);
        code = spare;
    }

    // The last argument is a delay in milliseconds; CurrentTime is 0, so events follow at once.
    // Modifiers go down before the key and come up after it, in reverse order.
    XTestFakeKeyEvent(display_, *control, True, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display_, *shiftKey, True, CurrentTime);
    XTestFakeKeyEvent(display_, *code, True, CurrentTime);
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display_, *shiftKey, False, CurrentTime);
    XTestFakeKeyEvent(display_, *control, False, CurrentTime);
    XSync(display_, False);

    if (spare) {
        // The mapping may go back only after the receiver has translated the key, or it would look
        // up an empty one.
        std::this_thread::sleep_for(remapSettle);
        KeySym none[1] = {NoSymbol};
        XChangeKeyboardMapping(display_, *spare, 1, none, 1);
        XSync(display_, False);
    }
}

void LinuxKeyboard::press(int qtKey, Qt::KeyboardModifiers modifiers)
{
    if (!ready())
        return;
    refresh();
    if (!keymap_)
        return;
    // Like key(), but for any symbol: the active layout first, then the rest. Shortcut keys and
    // modifiers are thus found even if the active layout lacks them.
    auto anywhere = [this](unsigned int sym) -> std::optional<quint16> {
        if (auto code = keyFor(sym, activeLayout()))
            return code;
        for (int layout = 0; layout < int(xkb_keymap_num_layouts(keymap_)); ++layout)
            if (auto code = keyFor(sym, layout))
                return code;
        return std::nullopt;
    };
    const uint32_t sym = keysymOf(qtKey);
    const auto code = sym ? anywhere(sym) : std::nullopt;
    if (!code)
        return;
    const std::pair<Qt::KeyboardModifier, unsigned int> modifierKeys[] = {{Qt::ShiftModifier, XKB_KEY_Shift_L},
        {Qt::ControlModifier, XKB_KEY_Control_L}, {Qt::AltModifier, XKB_KEY_Alt_L}, {Qt::MetaModifier, XKB_KEY_Super_L}};
    QList<quint16> down;
    for (const auto& [modifier, modifierSym] : modifierKeys) {
        if (!(modifiers & modifier))
            continue;
        const auto key = anywhere(modifierSym);
        // Nothing has been sent yet, so giving up here leaves no modifier stuck down.
        if (!key)
            return;
        down << *key;
    }
    for (quint16 held : pressedKeys())
        if (isModifierSym(symOf(held)))
            XTestFakeKeyEvent(display_, held, False, CurrentTime);
    for (quint16 key : std::as_const(down))
        XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, *code, True, CurrentTime);
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    // Released in reverse order of pressing: Shift, Control, key becomes key, Control, Shift.
    for (auto it = down.crbegin(); it != down.crend(); ++it)
        XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XSync(display_, False);
}

// Reports physical and synthetic presses alike, since the server keeps one key state. No
// connection gives no modifiers.
Qt::KeyboardModifiers LinuxKeyboard::held()
{
    refresh();
    Qt::KeyboardModifiers modifiers;
    for (quint16 code : pressedKeys())
        modifiers |= modifierOf(symOf(code));
    return modifiers;
}

bool LinuxKeyboard::isDown(int qtKey)
{
    refresh();
    const uint32_t wanted = keysymOf(qtKey);
    for (quint16 code : pressedKeys()) {
        const unsigned int sym = symOf(code);
        // Return and keypad Enter are told apart, and either Control key answers for
        // Qt::Key_Control. Other keys go by their keysym in any layout, through gives().
        if ((qtKey == Qt::Key_Return && sym == XKB_KEY_Return) || (qtKey == Qt::Key_Enter && sym == XKB_KEY_KP_Enter)
            || (qtKey == Qt::Key_Control && (sym == XKB_KEY_Control_L || sym == XKB_KEY_Control_R)))
            return true;
        if (wanted && gives(code, wanted))
            return true;
    }
    return false;
}

// Compares unshifted symbols only, as keyFor() does, but over each group the key itself has, so no
// wrapping is needed.
bool LinuxKeyboard::gives(quint16 code, unsigned int keysym)
{
    if (!keymap_)
        return false;
    // In any layout: the hot key was grabbed by its key, whichever group was active.
    const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap_, code);
    for (xkb_layout_index_t group = 0; group < groups; ++group) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, group, 0, &syms);
        for (int i = 0; i < count; ++i)
            if (syms[i] == keysym)
                return true;
    }
    return false;
}

} // namespace corvane::platform
