// Global hot keys on the session's X server: the grab that the names share, as another X client
// and a real key press see it.

#include "AppProcess.h"
#include "FakePlatform.h"
#include "Shortcuts.h"
#include "Platform/Linux/LinuxKeyGrabber.h"
#include "XGrab.h"

#include <QGuiApplication>

#include <gtest/gtest.h>


using namespace corvane;
using namespace corvane::platform;
using namespace corvane::test;

namespace {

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
    ASSERT_TRUE(otherClientCanGrab('t', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
    defaults.values[Shortcuts::storageKey(HotKey::legacyPrompt)] = QStringLiteral("Ctrl+Shift+T");
    HotKey::createNames();
    HotKey::keepOneForTheSelection();
    ASSERT_EQ(Shortcuts::shared().combination(HotKey::inPlace), (KeyCombo{Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier}));
    ASSERT_FALSE(Shortcuts::shared().combination(HotKey::legacyPrompt));

    EXPECT_FALSE(otherClientCanGrab('t', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT)) << "the grab went with the legacy name";
    QStringList pressed;
    QObject::connect(&Shortcuts::shared(), &Shortcuts::pressed, [&](const QString& name) { pressed << name; });
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+t")});
    EXPECT_TRUE(runUntil([&] { return !pressed.isEmpty(); }, 5000));
    EXPECT_EQ(pressed, QStringList{HotKey::inPlace});
}
