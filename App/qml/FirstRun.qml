import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Corvane
import "." as Diff

// The first-run window: three rows that show what the application does, then the hot key, the
// target language and the permission. Only the done button ends it.
LookWindow {
    id: window
    property bool finished: false
    readonly property int contentHeight: content.implicitHeight

    width: 480
    height: contentHeight
    minimumWidth: 480
    maximumWidth: 480
    minimumHeight: contentHeight
    maximumHeight: contentHeight

    // Only the done button finishes; before a language is chosen the window says that it is missing.
    onClosing: close => {
        close.accepted = window.finished
        if (!window.finished && !doneButton.enabled)
            firstRun.refuse()
    }

    TargetPickerModel {
        id: target
        asks: true
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: doneButton.enabled ? doneButton.clicked() : firstRun.refuse()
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
                note: qsTrId("first.target")
                noteName: "targetHint"
                showsNote: firstRun.refused && !doneButton.enabled
                stressed: true
                TargetPicker {
                    asks: true
                    showsTitle: false
                }
            }
            PermissionRow {}
            RowLayout {
                spacing: 8
                // The mark in the window's ink, as the tray draws it in the panel's.
                IconImage {
                    objectName: "mark"
                    source: Look.markSource !== "" ? "file://" + Look.markSource : ""
                    visible: Look.markSource !== ""
                    sourceSize: Qt.size(16, 16)
                    color: Look.ink
                    Accessible.role: Accessible.Graphic
                    Accessible.name: Look.markName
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
            Item {
                Layout.alignment: Qt.AlignRight
                implicitWidth: doneButton.implicitWidth
                implicitHeight: doneButton.implicitHeight
                // A click on the dimmed button falls through to here.
                MouseArea {
                    anchors.fill: parent
                    enabled: !doneButton.enabled
                    onClicked: firstRun.refuse()
                }
                Button {
                    id: doneButton
                    objectName: "doneButton"
                    anchors.fill: parent
                    text: qsTrId("first.done")
                    enabled: target.selection !== ""
                    highlighted: true
                    onClicked: firstRun.done()
                }
            }
        }
    }
}
