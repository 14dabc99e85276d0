import QtQuick

// A vertical scroll bar for a Flickable, drawn as the desktop style draws one: a slim handle that
// shows while the view moves or the pointer is on it and fades out after. Dragging the handle, or
// pressing beside it, scrolls.
Item {
    id: bar
    property Flickable flickable
    readonly property real ratio: flickable ? Math.min(1, flickable.visibleArea.heightRatio) : 1
    readonly property bool active: flickable && (flickable.moving || area.containsMouse || area.pressed)

    implicitWidth: 10
    width: implicitWidth
    visible: flickable !== null && flickable.contentHeight > flickable.height

    Accessible.role: Accessible.ScrollBar

    SystemPalette { id: palette }

    Rectangle {
        id: handle
        x: 2
        width: 6
        radius: 3
        readonly property real track: bar.height - 4
        height: Math.max(width, bar.ratio * track)
        y: 2 + (bar.flickable ? bar.flickable.visibleArea.yPosition / Math.max(0.0001, 1 - bar.ratio) * (track - height) : 0)
        color: area.pressed ? palette.dark : palette.mid
        opacity: 0

        states: State {
            name: "active"
            when: bar.active
            PropertyChanges { target: handle; opacity: 0.75 }
        }
        transitions: Transition {
            from: "active"
            SequentialAnimation {
                PauseAnimation { duration: 450 }
                NumberAnimation { target: handle; property: "opacity"; duration: 200; to: 0 }
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        property real grip: 0
        function scrollTo(y) {
            const f = bar.flickable
            const room = handle.track - handle.height
            const share = room > 0 ? Math.max(0, Math.min(1, (y - 2 - grip) / room)) : 0
            f.contentY = share * (f.contentHeight - f.height)
        }
        onPressed: mouse => {
            const on = mouse.y >= handle.y && mouse.y < handle.y + handle.height
            grip = on ? mouse.y - handle.y : handle.height / 2
            if (!on)
                scrollTo(mouse.y)
        }
        onPositionChanged: mouse => {
            if (pressed)
                scrollTo(mouse.y)
        }
    }
}
