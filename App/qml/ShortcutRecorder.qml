import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// Records the key combination of one named shortcut: click, press the keys; Escape gives up.
RowLayout {
    id: recorder
    property alias name: model.name
    // What assistive technology calls the recorder.
    property string label: ""
    signal changed()

    ShortcutRecorderModel {
        id: model
        onRecorded: recorder.changed()
    }

    Button {
        id: field
        objectName: "recorder"
        property bool listening: false
        property bool refused: false
        text: listening ? qsTrId("shortcut.press") : (model.text !== "" ? model.text : qsTrId("shortcut.record"))
        checkable: false
        Accessible.name: recorder.label !== "" ? recorder.label : text
        // The combination, or that it listens: a name alone would hide it.
        Accessible.description: recorder.label !== "" ? text : ""
        onClicked: { listening = true; refused = false; forceActiveFocus() }
        onActiveFocusChanged: if (!activeFocus) listening = false
        Keys.onPressed: event => {
            if (!listening)
                return
            event.accepted = true
            if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier) {
                listening = false
                return
            }
            if (event.key === Qt.Key_Shift || event.key === Qt.Key_Control || event.key === Qt.Key_Alt
                    || event.key === Qt.Key_Meta)
                return
            refused = !model.record(event.key, event.modifiers)
            listening = refused
        }
        ToolTip.visible: refused
        ToolTip.text: model.holder !== "" ? qsTrId("shortcut.heldBy").arg(model.holder) : qsTrId("shortcut.taken")
    }
    Button {
        text: qsTrId("shortcut.clear")
        enabled: model.text !== ""
        onClicked: model.clear()
    }
}
