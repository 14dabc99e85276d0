import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The settings window: three tabs, each a grouped form, 480 wide and as tall as the shown tab.
ApplicationWindow {
    id: window
    title: qsTrId("settings.title")
    readonly property var tabs: ["general", "shortcuts", "plan"]
    readonly property var forms: [generalForm, shortcutsForm, planForm]
    // The margins above and below, the tab bar, the gap under it and the shown page.
    readonly property int contentHeight: 16 + bar.implicitHeight + column.spacing + pages.implicitHeight + 16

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
    palette.brightText: Look.surface
    palette.highlight: Look.hunk.mark
    palette.highlightedText: Look.surface
    palette.placeholderText: Look.dim
    palette.light: Look.bar
    palette.midlight: Look.bar
    palette.mid: Look.edge
    palette.dark: Look.dim
    palette.shadow: Look.edge
    palette.toolTipBase: Look.bar
    palette.toolTipText: Look.ink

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
    // do not tell apart in the dark appearance.
    component Tab: TabButton {
        id: tabButton
        contentItem: Label {
            text: tabButton.text
            font: tabButton.font
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: tabButton.checked ? Look.ink : Look.dim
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
                icon.name: "preferences-system"
            }
            Tab {
                objectName: "tab.shortcuts"
                text: qsTrId("settings.tab.shortcuts")
                icon.name: "input-keyboard"
            }
            Tab {
                objectName: "tab.plan"
                text: qsTrId("settings.tab.plan")
                icon.name: "x-office-address-book"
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

    Dialog {
        id: confirm
        objectName: "deleteDialog"
        modal: true
        anchors.centerIn: parent
        width: parent.width - 48
        title: qsTrId("settings.delete.ask")
        visible: planForm.asksToDelete
        closePolicy: Popup.CloseOnEscape
        onClosed: planForm.asksToDelete = false
        onOpened: cancelButton.forceActiveFocus()

        Label {
            width: confirm.availableWidth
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
