import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// Languages, open at login and the accessibility permission.
ColumnLayout {
    id: tab
    property QtObject form
    spacing: 12

    FormSection {
        FormRow {
            title: qsTrId("settings.target")
            TargetPicker {
                asks: false
                showsTitle: false
            }
        }
        FormRow {
            title: qsTrId("settings.interface")
            ComboBox {
                id: interfacePicker
                objectName: "interfacePicker"
                Accessible.name: qsTrId("settings.interface")
                model: tab.form.interfaceOptions
                textRole: "text"
                valueRole: "value"
                implicitContentWidthPolicy: ComboBox.WidestText
                // Read again once the options are in: before that every value is missing.
                currentIndex: count > 0 ? indexOfValue(tab.form.interface) : -1
                // A choice that relaunches ends the process; tearing the window down while the
                // list is still closing crashes, so a choice from the list waits for it to close.
                property var pending: undefined
                onActivated: index => {
                    if (popup.visible)
                        pending = valueAt(index)
                    else
                        tab.form.interface = valueAt(index)
                }
                Connections {
                    target: interfacePicker.popup
                    function onClosed() {
                        if (interfacePicker.pending === undefined)
                            return
                        const value = interfacePicker.pending
                        interfacePicker.pending = undefined
                        tab.form.interface = value
                    }
                }
            }
        }
        FormRow {
            title: qsTrId("settings.login")
            Switch {
                id: loginSwitch
                objectName: "loginSwitch"
                Accessible.name: qsTrId("settings.login")
                checked: tab.form.opensAtLogin
                onToggled: tab.form.opensAtLogin = checked
                // Outlined in the dimmed ink, so that it stands out from the section also while
                // off; filled with the accent while on.
                indicator: Rectangle {
                    implicitWidth: 36
                    implicitHeight: 18
                    x: loginSwitch.leftPadding + (loginSwitch.availableWidth - width) / 2
                    y: loginSwitch.topPadding + (loginSwitch.availableHeight - height) / 2
                    radius: height / 2
                    color: loginSwitch.checked ? Look.hunk.mark : "transparent"
                    border.width: 1
                    border.color: loginSwitch.checked ? Look.hunk.mark : Look.dim
                    Rectangle {
                        width: 12
                        height: 12
                        radius: 6
                        y: 3
                        x: loginSwitch.checked ? parent.width - width - 3 : 3
                        color: loginSwitch.checked ? Look.surface : Look.dim
                    }
                }
            }
        }
    }
    FormSection {
        PermissionRow {}
    }
}
