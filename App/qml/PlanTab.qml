import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The update notice, the account identifier, data deletion, the version and the site links.
ColumnLayout {
    id: tab
    property QtObject form
    spacing: 12

    // The update notice, only while the relay demands a newer version.
    FormSection {
        visible: tab.form.needsUpdate
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                objectName: "updateNote"
                Layout.fillWidth: true
                text: qsTrId("settings.update.note")
                color: Look.dim
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                Button {
                    visible: tab.form.updateAddress !== ""
                    text: qsTrId("settings.update")
                    onClicked: tab.form.open(tab.form.updateAddress)
                }
            }
        }
    }
    FormSection {
        FormRow {
            title: qsTrId("settings.account")
            note: qsTrId("settings.account.note")
            Label {
                objectName: "identifier"
                text: tab.form.identifier
                color: Look.ink
            }
            Button {
                objectName: "copyButton"
                enabled: tab.form.hasStatus
                text: tab.form.copied ? qsTrId("settings.copied") : qsTrId("settings.copy")
                onClicked: tab.form.copyIdentifier()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Label {
                objectName: "deleteHint"
                Layout.fillWidth: true
                text: tab.form.deleteResult !== "" ? tab.form.deleteResult : qsTrId("settings.delete.hint")
                font.family: Look.small.family
                font.pixelSize: Look.small.pixelSize
                color: Look.dim
                wrapMode: Text.Wrap
            }
            Button {
                objectName: "deleteButton"
                text: qsTrId("settings.delete")
                palette.buttonText: Look.removed.mark
                onClicked: tab.form.asksToDelete = true
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Label {
                objectName: "version"
                text: tab.form.version
                font: Look.small
                color: Look.dim
            }
            Item { Layout.fillWidth: true }
            Repeater {
                model: tab.form.links
                delegate: Button {
                    required property var modelData
                    flat: true
                    text: modelData.title
                    font: Look.small
                    onClicked: tab.form.open(modelData.address)
                }
            }
        }
    }
}
