import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The two hot-key recorders and the terminal integration switch.
ColumnLayout {
    id: tab
    property QtObject form
    spacing: 12

    FormSection {
        FormRow {
            title: qsTrId("settings.shortcut.box")
            note: qsTrId("settings.shortcut.taken")
            showsNote: tab.form.shortcutIsTaken
            ShortcutRecorder {
                objectName: "boxRecorder"
                name: "openBox"
                label: qsTrId("settings.shortcut.box")
                onChanged: tab.form.openBoxChanged()
            }
        }
        FormRow {
            title: qsTrId("settings.shortcut.selection")
            note: qsTrId("settings.shortcut.selection.note")
            ShortcutRecorder {
                objectName: "selectionRecorder"
                name: "inPlace"
                label: qsTrId("settings.shortcut.selection")
            }
        }
        Label {
            objectName: "browsersNote"
            Layout.fillWidth: true
            text: qsTrId("settings.shortcut.browsers")
            font: Look.small
            color: Look.dim
            wrapMode: Text.Wrap
        }
    }
    Label {
        objectName: "waylandNote"
        Layout.fillWidth: true
        visible: typeof onWayland !== "undefined" && onWayland
        text: qsTrId("settings.wayland")
        wrapMode: Text.WordWrap
        font: Look.small
        color: Look.dim
    }
    FormSection {
        FormRow {
            title: qsTrId("terminal.title")
            note: qsTrId("terminal.note")
            Button {
                objectName: "terminalButton"
                text: tab.form.terminalEnabled ? qsTrId("terminal.disable") : qsTrId("terminal.enable")
                onClicked: tab.form.toggleTerminal()
            }
        }
        Label {
            objectName: "terminalNote"
            Layout.fillWidth: true
            visible: tab.form.terminalNote !== ""
            text: tab.form.terminalNote
            font: Look.small
            color: Look.dim
            wrapMode: Text.Wrap
        }
    }
}
