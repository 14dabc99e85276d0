import QtQuick
import QtQuick.Controls.impl
import Corvane

// The one-line notice: the application's mark in a row's gutter, the line beside it.
Item {
    id: card
    property string line: ""
    property bool isPrompt: false
    // Only the first line is ever shown.
    readonly property string firstLine: line.split(/\r\n|[\n\r\u2028\u2029\u0085]/)[0]

    implicitWidth: label.implicitWidth + 38 + 12
    implicitHeight: label.implicitHeight + 16

    Rectangle {
        id: back
        anchors.fill: parent
        radius: 7
        color: Look.surface
    }
    // The gutter strip, rounded only where it meets the card's corners.
    Rectangle {
        width: 28
        height: parent.height
        radius: 7
        color: card.isPrompt ? Look.hunk.row : Look.bar
        Rectangle {
            x: 14
            width: 14
            height: parent.height
            color: parent.color
        }
        IconImage {
            anchors.centerIn: parent
            width: 14
            height: 14
            sourceSize: Qt.size(14, 14)
            source: Look.markSource === "" ? "" : "file://" + Look.markSource
            color: Look.ink
            Accessible.ignored: true
        }
    }
    Text {
        id: label
        x: 38
        y: 8
        text: card.firstLine
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        maximumLineCount: 1
        font: Look.text
        color: Look.ink
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Rectangle {
        anchors.fill: parent
        radius: 7
        color: "transparent"
        border.width: 1
        border.color: card.isPrompt ? Look.hunk.mark : Look.edge
    }
}
