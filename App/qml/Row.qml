import QtQuick
import Corvane

// A diff-styled row: a tinted gutter with a short mark at the leading edge, the content beside it.
// Content items set `width: parent.width`; the row grows with them unless it scrolls.
Item {
    id: row
    property string mark: ""
    property var tone: Look.plain
    property bool scrolls: false
    default property alias content: holder.data
    // For a view that gives a scrolling row its scroll bar.
    readonly property alias flickable: scroller

    implicitWidth: 560
    implicitHeight: scrolls ? 0 : holder.childrenRect.height + 16

    Rectangle {
        anchors.fill: parent
        color: row.tone.row
    }
    Rectangle {
        id: gutter
        width: 28
        height: parent.height
        color: row.tone.gutter
        Text {
            anchors.centerIn: parent
            text: row.mark
            font: Look.answer
            color: row.tone.mark
            Accessible.ignored: true
        }
    }
    Flickable {
        id: scroller
        x: 38
        y: 8
        width: row.width - 38 - 12
        height: row.height - 16
        contentWidth: width
        contentHeight: holder.childrenRect.height
        interactive: row.scrolls
        clip: row.scrolls
        Item {
            id: holder
            width: scroller.width
            height: childrenRect.height
        }
    }
}
