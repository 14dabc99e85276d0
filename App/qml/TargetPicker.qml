import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The target-language picker over the user default "target"; `asks` offers a placeholder row
// while nothing is stored.
RowLayout {
    id: picker
    property alias asks: model.asks
    property bool showsTitle: true

    TargetPickerModel { id: model }

    Label {
        visible: picker.showsTitle
        text: model.title
    }
    ComboBox {
        id: box
        objectName: "targetPicker"
        model: model.rows
        textRole: "text"
        valueRole: "value"
        implicitContentWidthPolicy: ComboBox.WidestText
        // The chosen row, none for a stored code outside the list.
        function chosen() {
            const rows = model.rows
            for (let i = 0; i < rows.length; ++i)
                if (rows[i].value === model.selection && (model.selection !== "" || picker.asks))
                    return i
            return -1
        }
        // Set after the rows: new rows (the placeholder gone or back) make the combo box take its
        // first row once any binding of its own has run.
        function follow() { currentIndex = chosen() }
        onModelChanged: follow()
        Component.onCompleted: follow()
        Connections {
            target: model
            function onChanged() { Qt.callLater(box.follow) }
        }
        onActivated: index => model.pick(model.rows[index].value)
        Accessible.name: model.title
    }
}
