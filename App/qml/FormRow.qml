import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// A labelled row: a title with an optional note under it on the left, the control on the right.
RowLayout {
    id: row
    property string title
    property string note
    property bool showsNote: note !== ""
    // The note says what is missing: it stands out from the row.
    property bool stressed: false
    property string noteName: ""
    default property alias control: holder.data
    Layout.fillWidth: true
    spacing: 12

    // A positioner, not a layout: wrapped labels take their height from their width at once,
    // where a layout can keep a height measured while it was still narrow.
    Column {
        Layout.fillWidth: true
        Layout.preferredWidth: row.width - holder.implicitWidth - row.spacing
        // Its height from the labels' own, which follow their width at once.
        Layout.preferredHeight: titleLabel.implicitHeight + (row.showsNote ? spacing + noteLabel.implicitHeight : 0)
        Layout.alignment: Qt.AlignVCenter
        spacing: 3
        Label {
            id: titleLabel
            width: parent.width
            text: row.title
            color: Look.ink
            wrapMode: Text.Wrap
        }
        Label {
            id: noteLabel
            objectName: row.noteName
            width: parent.width
            visible: row.showsNote
            text: row.note
            font: row.stressed ? Look.key : Look.small
            color: row.stressed ? Look.removed.mark : Look.dim
            wrapMode: Text.Wrap
        }
    }
    RowLayout {
        id: holder
        Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
        spacing: 6
    }
}
