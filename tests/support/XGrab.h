#pragma once

// What another X client meets when it asks for a key grab: for tests of our hot keys.

#include <xcb/xcb.h>

#include <cstdlib>

namespace corvane::test {

// The first keycode that gives `keysym` on `connection`.
inline xcb_keycode_t keycodeOf(xcb_connection_t* connection, xcb_keysym_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(connection,
        xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
    xcb_keycode_t found = 0;
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map) && !found; ++i)
            if (syms[i] == keysym)
                found = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
        std::free(map);
    }
    return found;
}

// Whether another X client can grab <keysym> with `mask` on the root window; it lets go at once.
inline bool otherClientCanGrab(xcb_keysym_t keysym, uint16_t mask)
{
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const xcb_keycode_t keycode = keycodeOf(other, keysym);
    if (keycode == 0) {
        xcb_disconnect(other);
        return true;
    }
    xcb_generic_error_t* error = xcb_request_check(other,
        xcb_grab_key_checked(other, 1, root, mask, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool granted = error == nullptr;
    std::free(error);
    xcb_disconnect(other);
    return granted;
}

} // namespace corvane::test
