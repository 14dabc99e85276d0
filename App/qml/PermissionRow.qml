import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// Whether the application may read and drive other applications, asked again every second
// while the row is on screen.
ColumnLayout {
    id: row
    Layout.fillWidth: true
    spacing: 4
    property bool granted: permission.trusted()

    PermissionModel { id: permission }

    Timer {
        interval: 1000
        repeat: true
        running: row.visible && row.Window.window !== null && row.Window.window.visible
        onTriggered: row.granted = permission.trusted()
    }

    RowLayout {
        Layout.fillWidth: true
        Label {
            text: qsTrId("permission.title")
            color: Look.ink
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "permissionState"
            text: row.granted ? qsTrId("permission.on") : qsTrId("permission.off")
            color: Look.dim
        }
        Button {
            objectName: "permissionAllow"
            visible: !row.granted
            text: qsTrId("permission.allow")
            onClicked: {
                permission.allow()
                row.granted = permission.trusted()
            }
        }
    }
    Label {
        Layout.fillWidth: true
        text: permission.note
        font: Look.small
        color: Look.dim
        wrapMode: Text.Wrap
    }
}
