import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Corvane

// The settings window: three tabs, each a grouped form, 480 wide and as tall as the shown tab.
LookWindow {
    id: window
    title: qsTrId("settings.title")
    readonly property var tabs: ["general", "shortcuts", "plan"]
    readonly property var forms: [generalForm, shortcutsForm, planForm]
    // The margins above and below, the tab bar, the gap under it and the shown page.
    readonly property int contentHeight: Math.max(16 + bar.implicitHeight + column.spacing + pages.implicitHeight + 16,
        confirm.visible ? confirm.y + confirm.implicitHeight + 16 : 0)

    width: 480
    height: contentHeight
    minimumWidth: 480
    maximumWidth: 480
    minimumHeight: contentHeight
    maximumHeight: contentHeight

    // Every form hears when the window becomes key, and once when it is shown.
    function tellForms() {
        for (const f of forms)
            f.setKey(active)
    }
    onActiveChanged: tellForms()
    onFormsChanged: tellForms()
    Component.onCompleted: tellForms()

    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: window.close()
    }

    // The chosen tab carries a mark under its title, which the desktop's own tab colours
    // do not tell apart in the dark appearance. Each tab has its symbol beside its title.
    component Tab: TabButton {
        id: tabButton
        property string symbol
        readonly property color ink: tabButton.checked ? Look.ink : Look.dim
        contentItem: Item {
            implicitWidth: face.implicitWidth
            implicitHeight: face.implicitHeight
            Row {
                id: face
                anchors.centerIn: parent
                spacing: 6
                IconImage {
                    objectName: "symbol"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    sourceSize: Qt.size(14, 14)
                    source: "qrc:/Resources/symbols/" + tabButton.symbol + ".svg"
                    color: tabButton.ink
                    Accessible.ignored: true
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: tabButton.text
                    font: tabButton.font
                    color: tabButton.ink
                }
            }
        }
        background: Rectangle {
            implicitHeight: 28
            color: tabButton.checked ? Look.surface : Look.bar
            border.color: Look.edge
            Rectangle {
                visible: tabButton.checked
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 2
                color: Look.hunk.mark
            }
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        TabBar {
            id: bar
            objectName: "tabs"
            Layout.fillWidth: true
            // Follows the stored tab, which bringForward() may change while the window is open.
            function follow() {
                setCurrentIndex(Math.max(0, window.tabs.indexOf(settings.tab)))
            }
            Component.onCompleted: follow()
            onCurrentIndexChanged: settings.tab = window.tabs[currentIndex]
            Connections {
                target: settings
                function onTabChanged() { bar.follow() }
            }

            Tab {
                objectName: "tab.general"
                text: qsTrId("settings.tab.general")
                symbol: "gearshape"
            }
            Tab {
                objectName: "tab.shortcuts"
                text: qsTrId("settings.tab.shortcuts")
                symbol: "keyboard"
            }
            Tab {
                objectName: "tab.plan"
                text: qsTrId("settings.tab.plan")
                symbol: "creditcard"
            }
        }

        // Only the chosen page takes room, so the window is as tall as that page.
        Column {
            id: pages
            Layout.fillWidth: true
            GeneralTab {
                objectName: "general"
                width: pages.width
                form: generalForm
                visible: bar.currentIndex === 0
            }
            ShortcutsTab {
                objectName: "shortcuts"
                width: pages.width
                form: shortcutsForm
                visible: bar.currentIndex === 1
            }
            PlanTab {
                objectName: "plan"
                width: pages.width
                form: planForm
                visible: bar.currentIndex === 2
            }
        }
    }

    // The question stands under the tab bar; the window grows to hold it when the page is short.
    Dialog {
        id: confirm
        objectName: "deleteDialog"
        modal: true
        x: (window.width - width) / 2
        y: column.anchors.margins + bar.height + column.spacing
        width: window.width - 48
        title: qsTrId("settings.delete.ask")
        visible: planForm.asksToDelete
        closePolicy: Popup.CloseOnEscape
        onClosed: planForm.asksToDelete = false
        onOpened: cancelButton.forceActiveFocus()

        // Sized by the dialog, not the other way round: a wrapped text that took its width from
        // the dialog made the dialog's height depend on itself.
        contentItem: Label {
            text: qsTrId("settings.delete.note")
            wrapMode: Text.Wrap
            color: Look.dim
        }
        footer: DialogButtonBox {
            Button {
                objectName: "confirmDelete"
                text: qsTrId("settings.delete")
                palette.buttonText: Look.removed.mark
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    planForm.deleteData()
                    confirm.close()
                }
            }
            Button {
                id: cancelButton
                objectName: "cancelDelete"
                text: qsTrId("settings.cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: confirm.close()
            }
        }
    }
}
