import QtQuick
import QtQuick.Layouts
import Corvane

// One section of a grouped form: a rounded panel whose rows stand one under the other.
Rectangle {
    id: section
    default property alias rows: column.data
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 20
    radius: 6
    color: Look.bar
    border.color: Look.edge

    ColumnLayout {
        id: column
        x: 12
        y: 10
        width: section.width - 24
        spacing: 10
    }
}
