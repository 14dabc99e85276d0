import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane
import "." as Diff

// The first-run window: three rows that show what the application does, then the hot key, the
// target language and the permission. Only the done button ends it.
ApplicationWindow {
    id: window
    property bool finished: false
    readonly property int contentHeight: content.implicitHeight

    width: 480
    height: contentHeight
    minimumWidth: 480
    maximumWidth: 480
    minimumHeight: contentHeight
    maximumHeight: contentHeight

    font: Look.text
    color: Look.surface
    palette.window: Look.surface
    palette.windowText: Look.ink
    palette.base: Look.surface
    palette.alternateBase: Look.bar
    palette.text: Look.ink
    palette.button: Look.surface
    palette.buttonText: Look.ink
    palette.highlight: Look.hunk.mark
    palette.highlightedText: Look.surface
    palette.placeholderText: Look.dim
    palette.light: Look.bar
    palette.midlight: Look.bar
    palette.mid: Look.edge
    palette.dark: Look.dim

    onClosing: close => close.accepted = window.finished

    TargetPickerModel {
        id: target
        asks: true
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: doneButton.enabled
        onActivated: doneButton.clicked()
    }

    ColumnLayout {
        id: content
        width: window.width
        spacing: 0

        Diff.Row {
            Layout.fillWidth: true
            mark: "\u2212"
            tone: Look.removed
            Label {
                width: parent.width
                text: qsTrId("first.write")
                color: Look.ink
                wrapMode: Text.Wrap
            }
        }
        Diff.Row {
            Layout.fillWidth: true
            mark: "+"
            tone: Look.added
            Label {
                width: parent.width
                text: qsTrId("first.paste")
                font: Look.answer
                color: Look.ink
                wrapMode: Text.Wrap
            }
        }
        Diff.Row {
            Layout.fillWidth: true
            mark: "@@"
            tone: Look.hunk
            Label {
                width: parent.width
                text: qsTrId("first.prompt")
                color: Look.ink
                wrapMode: Text.Wrap
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Look.edge
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 14

            FormRow {
                title: qsTrId("settings.shortcut")
                note: qsTrId("first.shortcut")
                showsNote: !firstRun.hasShortcut
                ShortcutRecorder {
                    objectName: "firstRecorder"
                    name: "openBox"
                    label: qsTrId("settings.shortcut")
                    onChanged: firstRun.recorded()
                }
            }
            FormRow {
                title: qsTrId("settings.target")
                TargetPicker {
                    asks: true
                    showsTitle: false
                }
            }
            PermissionRow {}
            RowLayout {
                spacing: 8
                Image {
                    source: Look.markSource !== "" ? "file://" + Look.markSource : ""
                    visible: Look.markSource !== ""
                    sourceSize: Qt.size(16, 16)
                    Accessible.name: appNameText.text
                }
                Label {
                    id: appNameText
                    objectName: "where"
                    Layout.fillWidth: true
                    text: firstRun.where
                    color: Look.ink
                    wrapMode: Text.Wrap
                }
            }
            Label {
                Layout.fillWidth: true
                text: qsTrId("first.privacy")
                font: Look.small
                color: Look.dim
                wrapMode: Text.Wrap
            }
            Button {
                id: doneButton
                objectName: "doneButton"
                Layout.alignment: Qt.AlignRight
                text: qsTrId("first.done")
                enabled: target.selection !== ""
                highlighted: true
                onClicked: firstRun.done()
            }
        }
    }
}
