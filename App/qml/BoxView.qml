import QtQuick
import QtQuick as Q
import Corvane
import "." as Diff

// The compose box drawn as one hunk of a diff: header, the draft ("−"), the answer ("+"), a
// failure ("!"), and a footer of clickable key hints. Everything shown comes from `box`.
Item {
    id: view
    property QtObject box
    readonly property bool prompt: box.isPrompt
    readonly property bool editing: box.phase === "compose" || box.phase === "failed"
    readonly property int motion: box.reduceMotion ? 0 : 120
    // More of the answer than its eight lines can hold: a long answer is laid out only that far.
    readonly property int shownAtMost: 4096

    // The start of a text, marked when cut; the whole text when it is short.
    function head(text, most) {
        return text.length > most ? text.substring(0, most) + "…" : text
    }

    width: 560
    implicitWidth: 560
    implicitHeight: card.height

    component Tinted: Behavior {
        ColorAnimation { duration: view.motion; easing.type: Easing.OutQuad }
    }

    // The chip behind a highlighted label; it does not change the label's size.
    component Chip: Rectangle {
        property Item around
        x: around.x - 5
        y: around.y - 2
        width: around.width + 10
        height: around.height + 4
        radius: 3
        color: Look.hunk.gutter
    }

    // One footer hint: armed is undefined (plain), true (on the chip) or false (receding).
    component Hint: Item {
        id: hint
        property string glyph
        property string label
        property var armed
        signal clicked()
        implicitWidth: face.implicitWidth
        implicitHeight: face.implicitHeight
        Chip { around: face; visible: hint.armed === true }
        Q.Row {
            id: face
            spacing: 5
            Text {
                text: hint.glyph
                font: hint.armed === false ? Look.small : Look.key
                color: hint.armed === true ? Look.hunk.mark : hint.armed === false ? Look.dim : Look.ink
                anchors.verticalCenter: parent.verticalCenter
                Tinted on color {}
            }
            Text {
                text: hint.label
                font.family: Look.small.family
                font.pixelSize: Look.small.pixelSize
                font.weight: hint.armed === true ? Font.DemiBold : Font.Normal
                color: hint.armed === false ? Look.dim : view.prompt ? Look.hunk.mark : Look.dim
                anchors.verticalCenter: parent.verticalCenter
                Tinted on color {}
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: hint.clicked()
        }
        Accessible.role: Accessible.Button
        Accessible.name: hint.label
        Accessible.onPressAction: hint.clicked()
    }

    // A bar at the top (`atTop`) or the bottom of the card: rounded with the card's corners there.
    component Bar: Item {
        id: bar
        property bool atTop: false
        default property alias items: line.data
        width: view.width
        height: line.height + 12
        Rectangle {
            anchors.fill: parent
            radius: 7
            color: view.prompt ? Look.hunk.row : Look.bar
            Tinted on color {}
        }
        Rectangle {
            y: bar.atTop ? 7 : 0
            width: parent.width
            height: parent.height - 7
            color: view.prompt ? Look.hunk.row : Look.bar
            Tinted on color {}
        }
        Q.Row {
            id: line
            x: 10
            y: 6
            width: parent.width - 20
            spacing: 14
        }
    }

    component Rule: Rectangle {
        width: view.width
        height: 1
        color: view.prompt ? Look.hunk.gutter : Look.edge
        Tinted on color {}
    }

    Item {
        // No fill of its own: the rows cover it edge to edge, and the bars round its corners, so
        // a fill would be one more draw in every frame that nobody sees.
        id: card
        width: 560
        height: column.height
        clip: true

        Column {
            id: column
            width: parent.width
            spacing: 0

            Bar {
                id: header
                atTop: true
                Text {
                    id: languages
                    objectName: "languages"
                    text: {
                        const source = view.box.languageOf(view.box.text)
                        return (source ? source + " " : "") + "→ " + view.box.target
                    }
                    font: Look.small
                    color: view.prompt ? Look.hunk.mark : Look.dim
                }
                Item {
                    visible: view.prompt
                    width: tagText.implicitWidth
                    height: tagText.implicitHeight
                    Chip { around: tagText }
                    Text {
                        id: tagText
                        text: qsTrId("box.improve")
                        font: Look.key
                        color: Look.hunk.mark
                    }
                }
                Item {
                    // The flexible space pushes the hunk line to the trailing edge.
                    width: Math.max(0, header.width - 20 - languages.implicitWidth - hunkLine.implicitWidth
                                    - (view.prompt ? tagText.implicitWidth + 14 : 0) - 28)
                    height: 1
                }
                Text {
                    id: hunkLine
                    objectName: "hunk"
                    visible: view.box.answer !== ""
                    text: { view.box.text; view.box.answer; return view.box.hunk() }
                    font: Look.small
                    color: view.prompt ? Look.hunk.mark : Look.dim
                }
            }
            Rule {}

            Diff.Row {
                mark: "−"
                tone: Look.removed
                width: view.width
                Item {
                    width: parent.width
                    height: scroller.height
                    // Grows from one to eight lines; a longer draft scrolls, keeping the caret in view.
                    Flickable {
                        id: scroller
                        objectName: "draftScroller"
                        width: parent.width
                        height: Math.min(field.implicitHeight, 8 * lineMetrics.lineSpacing)
                        contentWidth: width
                        contentHeight: field.implicitHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        interactive: view.editing && contentHeight > height
                        function show(r) {
                            if (r.top <= contentY)
                                contentY = r.top
                            else if (r.bottom >= contentY + height)
                                contentY = r.bottom - height
                        }
                        TextEdit {
                            id: field
                            objectName: "draft"
                            width: scroller.width
                            height: Math.max(implicitHeight, scroller.height)
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            font: Look.text
                            color: view.editing ? Look.ink : Look.dim
                            selectByMouse: view.editing
                            text: view.box.text
                            // Neither typing nor an input method's committed text changes the draft
                            // while an answer is shown. Not through readOnly: every change of it asks
                            // the clipboard's owner whether it can paste, which a hung owner never
                            // answers.
                            onTextChanged: {
                                if (view.box.text === text)
                                    return
                                if (view.editing)
                                    view.box.text = text
                                else {
                                    const caret = Math.max(0, cursorPosition - (text.length - view.box.text.length))
                                    text = Qt.binding(function() { return view.box.text })
                                    cursorPosition = Math.min(caret, length)
                                }
                            }
                            onCursorRectangleChanged: scroller.show(cursorRectangle)
                            Accessible.name: qsTrId("box.placeholder")
                            Accessible.description: qsTrId("box.placeholder")
                            FontMetrics { id: lineMetrics; font: field.font }
                            Text {
                                // The placeholder, until the first character or input-method text.
                                width: parent.width
                                visible: !field.length && !field.preeditText
                                text: qsTrId("box.placeholder")
                                font: field.font
                                color: Look.dim
                                elide: Text.ElideRight
                                Accessible.ignored: true
                            }
                        }
                    }
                    ScrollMark {
                        objectName: "draftBar"
                        flickable: scroller
                        x: scroller.width - width
                        height: scroller.height
                    }
                    MouseArea {
                        // Clicks do not reach the draft while an answer is shown.
                        anchors.fill: parent
                        enabled: !view.editing
                    }
                }
            }

            Diff.Row {
                objectName: "answerRow"
                visible: view.box.phase === "answering" || view.box.phase === "copied"
                mark: "+"
                tone: Look.added
                width: view.width
                Text {
                    id: dots
                    objectName: "dots"
                    visible: view.box.answer === ""
                    width: parent.width
                    property int count: 3
                    text: "·".repeat(count)
                    font: Look.answer
                    color: Look.added.mark
                    Accessible.ignored: true
                    function tick() {
                        const s = Date.now() / 1000 - 978307200
                        count = view.box.reduceMotion ? 3 : (Math.floor(s / 0.4) % 3) + 1
                    }
                    Timer {
                        interval: 400
                        repeat: true
                        triggeredOnStart: true
                        running: dots.visible && !view.box.reduceMotion
                        onTriggered: dots.tick()
                    }
                    onVisibleChanged: tick()
                }
                Text {
                    objectName: "answer"
                    visible: view.box.answer !== ""
                    width: parent.width
                    text: view.head(view.box.answer, view.shownAtMost)
                    font: Look.answer
                    color: Look.ink
                    wrapMode: Text.Wrap
                    maximumLineCount: 8
                    elide: Text.ElideRight
                    Accessible.name: { view.box.answer; view.prompt; return view.box.spoken() }
                }
            }

            Diff.Row {
                visible: view.box.phase === "failed"
                mark: "!"
                tone: Look.removed
                width: view.width
                Text {
                    objectName: "message"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: parent.width
                    text: view.box.message
                    font: Look.text
                    color: Look.ink
                    wrapMode: Text.Wrap
                }
            }
            Diff.Row {
                visible: view.box.phase === "failed" && view.box.note !== ""
                tone: Look.plain
                width: view.width
                Text {
                    objectName: "note"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: parent.width
                    text: view.box.note
                    font: Look.text
                    color: Look.dim
                    wrapMode: Text.Wrap
                }
            }
            Diff.Row {
                visible: view.box.phase === "copied"
                tone: Look.plain
                width: view.width
                Text {
                    objectName: "copied"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: parent.width
                    text: qsTrId("box.copied")
                    font: Look.text
                    color: Look.dim
                    wrapMode: Text.Wrap
                }
            }

            Rule {}
            Bar {
                Hint {
                    visible: view.editing
                    glyph: "↵"
                    label: qsTrId("box.translate")
                    armed: view.prompt ? false : undefined
                    onClicked: view.box.send("translate")
                }
                Hint {
                    visible: view.editing
                    glyph: qsTrId("box.key.improve")
                    label: qsTrId("box.improve")
                    armed: view.prompt ? true : undefined
                    onClicked: view.box.send("improve")
                }
                Hint {
                    visible: view.editing && view.box.offersUpdate
                    glyph: qsTrId("box.key.update")
                    label: qsTrId("box.update.key")
                    onClicked: view.box.openPage()
                }
                Hint {
                    visible: view.box.phase === "copied" && !view.box.pasteAllowed
                    glyph: "↵"
                    label: qsTrId("box.allow")
                    onClicked: view.box.openPermission()
                }
                Hint {
                    glyph: qsTrId("box.esc")
                    label: qsTrId("box.close")
                    onClicked: view.box.close()
                }
            }
        }

        Rectangle {
            // The outline, drawn inside the card's edge.
            anchors.fill: parent
            radius: 7
            color: "transparent"
            border.width: 1
            border.color: view.prompt ? Look.hunk.mark : Look.edge
            Tinted on border.color {}
        }
    }

    Connections {
        target: view.box
        function onFocusChanged() { field.forceActiveFocus() }
        function onEdit(action, text) {
            if (action === "paste") {
                field.remove(field.selectionStart, field.selectionEnd)
                field.insert(field.cursorPosition, text)
            }
            else if (action === "copy") field.copy()
            else if (action === "cut") field.cut()
            else if (action === "selectAll") field.selectAll()
            else if (action === "undo") field.undo()
        }
    }
    Component.onCompleted: field.forceActiveFocus()
}
