import QtQuick
import QtQuick.Controls
import Corvane

// A window in the application's look: its font, surface and the controls' palette. A control that
// cannot be used takes the dimmed ink. The colours that differ for such a control are set group by
// group: a colour set for every group at once would, when the look changes, write over the
// disabled one.
ApplicationWindow {
    font: Look.text
    color: Look.surface
    palette.window: Look.surface
    palette.base: Look.surface
    palette.alternateBase: Look.bar
    palette.button: Look.surface
    palette.brightText: Look.surface
    palette.placeholderText: Look.dim
    palette.light: Look.bar
    palette.midlight: Look.bar
    palette.mid: Look.edge
    palette.dark: Look.dim
    palette.shadow: Look.edge
    palette.toolTipBase: Look.bar
    palette.toolTipText: Look.ink

    palette.active.windowText: Look.ink
    palette.active.text: Look.ink
    palette.active.buttonText: Look.ink
    palette.active.highlight: Look.hunk.mark
    palette.active.highlightedText: Look.surface
    palette.inactive.windowText: Look.ink
    palette.inactive.text: Look.ink
    palette.inactive.buttonText: Look.ink
    palette.inactive.highlight: Look.hunk.mark
    palette.inactive.highlightedText: Look.surface
    palette.disabled.windowText: Look.dim
    palette.disabled.text: Look.dim
    palette.disabled.buttonText: Look.dim
    palette.disabled.highlight: Look.edge
    palette.disabled.highlightedText: Look.dim
}
