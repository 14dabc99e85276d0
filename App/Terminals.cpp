#include "Terminals.h"

#include <array>

namespace corvane::terminals {

namespace {

using enum PasteKey;

constexpr std::array table = {
    // Bundle identifiers of terminals on macOS, where Command-V pastes everywhere.
    Terminal{"com.apple.terminal", ctrlV, false},
    Terminal{"com.googlecode.iterm2", ctrlV, false},
    Terminal{"net.kovidgoyal.kitty", ctrlV, false},
    Terminal{"org.alacritty", ctrlV, false},
    Terminal{"com.github.wez.wezterm", ctrlV, false},
    Terminal{"dev.warp.warp-stable", ctrlV, false},
    Terminal{"co.zeit.hyper", ctrlV, false},
    Terminal{"org.tabby", ctrlV, false},
    // Ghostty's application id is the same on Linux, where Ctrl+V reaches the shell.
    Terminal{"com.mitchellh.ghostty", ctrlShiftV, true},

    // The xterm family: Ctrl+V and Ctrl+Shift+V both send ^V; Shift+Insert pastes the primary
    // selection. st is the exception, with Ctrl+Shift+V bound to the clipboard.
    Terminal{"xterm", shiftInsert, false},
    Terminal{"uxterm", shiftInsert, false},
    Terminal{"urxvt", shiftInsert, false},
    Terminal{"rxvt", shiftInsert, false},
    Terminal{"st", ctrlShiftV, false},
    Terminal{"st-256color", ctrlShiftV, false},

    // WM_CLASS classes and application ids of the others, all with Ctrl+Shift+V. The GTK 3 VTE
    // terminals and Konsole expose their screen text over accessibility; QTerminal does not.
    Terminal{"gnome-terminal", ctrlShiftV, true},
    Terminal{"gnome-terminal-server", ctrlShiftV, true},
    Terminal{"org.gnome.terminal", ctrlShiftV, true},
    Terminal{"org.gnome.console", ctrlShiftV, false},
    Terminal{"kgx", ctrlShiftV, false},
    Terminal{"org.gnome.ptyxis", ctrlShiftV, false},
    Terminal{"ptyxis", ctrlShiftV, false},
    Terminal{"konsole", ctrlShiftV, true},
    Terminal{"org.kde.konsole", ctrlShiftV, true},
    Terminal{"yakuake", ctrlShiftV, false},
    Terminal{"org.kde.yakuake", ctrlShiftV, false},
    Terminal{"xfce4-terminal", ctrlShiftV, true},
    Terminal{"org.xfce.terminal", ctrlShiftV, true},
    Terminal{"mate-terminal", ctrlShiftV, true},
    Terminal{"lxterminal", ctrlShiftV, true},
    Terminal{"qterminal", ctrlShiftV, false},
    Terminal{"terminology", ctrlShiftV, false},
    Terminal{"tilix", ctrlShiftV, true},
    Terminal{"com.gexperts.tilix", ctrlShiftV, true},
    Terminal{"sakura", ctrlShiftV, true},
    Terminal{"terminator", ctrlShiftV, true},
    Terminal{"guake", ctrlShiftV, true},
    Terminal{"tilda", ctrlShiftV, true},
    Terminal{"foot", ctrlShiftV, false},
    Terminal{"footclient", ctrlShiftV, false},
    Terminal{"kitty", ctrlShiftV, false},
    Terminal{"alacritty", ctrlShiftV, false},
    Terminal{"wezterm", ctrlShiftV, false},
    Terminal{"org.wezfurlong.wezterm", ctrlShiftV, false},
    Terminal{"ghostty", ctrlShiftV, false},
};

} // namespace

std::span<const Terminal> all()
{
    return table;
}

const Terminal* find(const QString& identifier)
{
    if (identifier.isEmpty())
        return nullptr;
    for (const Terminal& terminal : table)
        if (identifier.compare(QLatin1String(terminal.identifier), Qt::CaseInsensitive) == 0)
            return &terminal;
    return nullptr;
}

bool isTerminal(const QString& identifier)
{
    return find(identifier) != nullptr;
}

const Terminal* find(const platform::Workspace::Application& application)
{
    if (const Terminal* terminal = find(application.identifier))
        return terminal;
    return find(application.instance);
}

PasteKey pasteKey(const QString& identifier)
{
    const Terminal* terminal = find(identifier);
    return terminal ? terminal->paste : PasteKey::ctrlV;
}

PasteKey pasteKey(const platform::Workspace::Application& application)
{
    const Terminal* terminal = find(application);
    return terminal ? terminal->paste : PasteKey::ctrlV;
}

} // namespace corvane::terminals
