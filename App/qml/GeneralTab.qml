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
                objectName: "loginSwitch"
                Accessible.name: qsTrId("settings.login")
                checked: tab.form.opensAtLogin
                onToggled: tab.form.opensAtLogin = checked
            }
        }
    }
    FormSection {
        PermissionRow {}
    }
}
