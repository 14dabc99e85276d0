// The accessibility "permission" on the session's accessibility bus.

#include "AppProcess.h"
#include "Platform/Linux/LinuxPermission.h"

#include <gtest/gtest.h>

using namespace corvane::platform;
using namespace corvane::test;

namespace {

void setEnabled(bool enabled)
{
    // Properties.Set takes its value as a variant; the angle brackets are GVariant text for one,
    // here holding a boolean.
    run(QStringLiteral("gdbus"), {"call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
        "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
        enabled ? "<true>" : "<false>"});
}

} // namespace

TEST(Permission, TrustFollowsTheAccessibilityBusAndAPromptEnablesIt)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside scripts/desktop-session";
    LinuxPermission permission;
    setEnabled(false);
    EXPECT_FALSE(permission.trusted(false));
    EXPECT_FALSE(permission.trusted(false)) << "a check without the prompt changes nothing";
    // The prompting call reports the state from before it enabled anything, so only the next check
    // sees true.
    EXPECT_FALSE(permission.trusted(true)) << "not yet trusted when asked";
    EXPECT_TRUE(permission.trusted(false)) << "the prompt enabled it";
    // The EXPECT checks above don't end the test, so this runs even when one fails.
    setEnabled(true);
}
