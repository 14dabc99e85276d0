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
    default property alias control: holder.data
    Layout.fillWidth: true
    spacing: 12

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        spacing: 3
        Label {
            Layout.fillWidth: true
            text: row.title
            color: Look.ink
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            visible: row.showsNote
            text: row.note
            font: Look.small
            color: Look.dim
            wrapMode: Text.Wrap
        }
    }
    RowLayout {
        id: holder
        Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
        spacing: 6
    }
}
