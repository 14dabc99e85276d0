// Global hot keys on the session's X server: the grab that the names share, as another X client
// and a real key press see it.

#include "AppProcess.h"
#include "FakePlatform.h"
#include "Shortcuts.h"
#include "Platform/Linux/LinuxKeyGrabber.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace corvane;
using namespace corvane::platform;
using namespace corvane::test;

namespace {

// The first keycode that gives `keysym` on `connection`.
xcb_keycode_t keycodeOf(xcb_connection_t* connection, xcb_keysym_t keysym)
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

// Whether another X client can grab Ctrl+Shift+<keysym> on the root window; it lets go at once.
bool otherClientCanGrab(xcb_keysym_t keysym)
{
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const xcb_keycode_t keycode = keycodeOf(other, keysym);
    EXPECT_NE(keycode, 0);
    const uint16_t mask = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    xcb_generic_error_t* error = xcb_request_check(other,
        xcb_grab_key_checked(other, 1, root, mask, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool granted = error == nullptr;
    std::free(error);
    xcb_disconnect(other);
    return granted;
}

class HotKeysDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run inside scripts/desktop-session";
        Defaults::install(&defaults);
        grabber = std::make_unique<LinuxKeyGrabber>();
        KeyGrabber::install(grabber.get());
        Shortcuts::resetShared();
    }
    void TearDown() override
    {
        for (const QString& name : {HotKey::openBox, HotKey::inPlace, HotKey::legacyPrompt, HotKey::legacyTranslation})
            Shortcuts::shared().set(name, std::nullopt);
        Shortcuts::resetShared();
        KeyGrabber::install(nullptr);
        grabber.reset();
        Defaults::install(nullptr);
    }

    FakeDefaults defaults;
    std::unique_ptr<LinuxKeyGrabber> grabber;
};

} // namespace

// After the legacy name's key moves to inPlace, the key stays ours: another client cannot take it,
// and a press reaches inPlace.
TEST_F(HotKeysDesktop, MigratedLegacyKeyStaysGrabbedForInPlace)
{
    ASSERT_TRUE(otherClientCanGrab('t'));
    defaults.values[Shortcuts::storageKey(HotKey::legacyPrompt)] = QStringLiteral("Ctrl+Shift+T");
    HotKey::createNames();
    HotKey::keepOneForTheSelection();
    ASSERT_EQ(Shortcuts::shared().combination(HotKey::inPlace), (KeyCombo{Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier}));
    ASSERT_FALSE(Shortcuts::shared().combination(HotKey::legacyPrompt));

    EXPECT_FALSE(otherClientCanGrab('t')) << "the grab went with the legacy name";
    QStringList pressed;
    QObject::connect(&Shortcuts::shared(), &Shortcuts::pressed, [&](const QString& name) { pressed << name; });
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+t")});
    EXPECT_TRUE(runUntil([&] { return !pressed.isEmpty(); }, 5000));
    EXPECT_EQ(pressed, QStringList{HotKey::inPlace});
}
