#include "Platform/Linux/LinuxWorkspace.h"

#include <gtest/gtest.h>

using corvane::platform::LinuxWorkspace;

// The desktop portal speaks for every desktop that publishes it; GNOME's own keys and then the
// palette answer only where it has no preference.
TEST(Appearance, PortalThenGnomeThenPalette)
{
    const QColor light(0xEF, 0xEF, 0xEF);
    const QColor darkWindow(0x2A, 0x2E, 0x32);
    struct Case {
        const char* name;
        std::optional<uint> portal;
        QString scheme;
        QString theme;
        QColor window;
        bool dark;
    };
    const Case cases[] = {
        {"portal dark over a light GNOME key", 1u, "default", "Adwaita", light, true},
        {"portal light over GNOME's dark key", 2u, "prefer-dark", "Adwaita", darkWindow, false},
        {"no preference: GNOME's dark key", 0u, "prefer-dark", "Adwaita", light, true},
        {"no portal: GNOME's dark key", std::nullopt, "prefer-dark", "", light, true},
        {"GNOME's light key over a dark palette", std::nullopt, "prefer-light", "", darkWindow, false},
        {"a dark GTK theme", 0u, "default", "Adwaita-dark", light, true},
        {"no preference anywhere: the palette (KDE, XFCE)", std::nullopt, "", "", darkWindow, true},
        {"no preference anywhere, a light palette", std::nullopt, "", "", light, false},
        {"nothing known at all", std::nullopt, "", "", QColor(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinuxWorkspace::dark(c.portal, c.scheme, c.theme, c.window), c.dark) << c.name;
}

// The tray mark takes the panel's text colour: what an XEmbed tray says, else light on desktops
// whose panel is dark in every appearance, else the appearance decides.
TEST(Appearance, PanelTextFromTheTrayOrTheDesktop)
{
    const QColor told(0x33, 0x66, 0x99);
    EXPECT_EQ(LinuxWorkspace::panelText(told, "GNOME"), told);
    EXPECT_EQ(LinuxWorkspace::panelText(std::nullopt, "ubuntu:GNOME"), QColor(0xE3, 0xE7, 0xEC));
    EXPECT_EQ(LinuxWorkspace::panelText(std::nullopt, "XFCE"), QColor(0xE3, 0xE7, 0xEC));
    EXPECT_EQ(LinuxWorkspace::panelText(std::nullopt, "KDE"), std::nullopt);
    EXPECT_EQ(LinuxWorkspace::panelText(std::nullopt, ""), std::nullopt);
}
