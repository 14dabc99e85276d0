import QtQuick
import QtQuick as Q
import QtQuick.Controls
import Corvane
import "." as Diff

// The result panel: the answer as an added row (or the working notice, or the failure), then a
// footer with the language menu and the key hints, which are buttons too. Everything shown comes
// from `shown`; the view changes it only through choose, replace, prompt and copy.
Item {
    id: view
    property QtObject shown
    readonly property bool prompt: shown.isPrompt
    readonly property bool done: shown.phase === "done"
    readonly property bool failed: shown.phase === "failed"
    // The language list stands in the rows' place while it is open.
    readonly property bool picking: shown.picking
    readonly property int most: 300
    // More characters than the rows' height can hold: a longer answer scrolls without being
    // measured.
    readonly property int measuredAtMost: 4096

    width: 440
    implicitWidth: 440
    implicitHeight: card.height

    // One key hint: the glyph and its title; inactive hints are dimmed and take no clicks.
    component Hint: Item {
        id: hint
        property string glyph
        property string label
        property bool active
        signal clicked()
        implicitWidth: face.implicitWidth
        implicitHeight: face.implicitHeight
        Q.Row {
            id: face
            spacing: 5
            Text {
                text: hint.glyph
                font: Look.key
                color: hint.active ? Look.ink : Look.dim
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: hint.label
                font: Look.small
                color: Look.dim
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: hint.active
            cursorShape: hint.active ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: hint.clicked()
        }
        Accessible.role: Accessible.Button
        Accessible.name: hint.label
        Accessible.onPressAction: if (hint.active) hint.clicked()
    }

    Item {
        id: card
        width: 440
        height: column.height
        clip: true

        Rectangle {
            anchors.fill: parent
            radius: 7
            color: Look.surface
        }

        Column {
            id: column
            width: parent.width
            spacing: 0

            Item {
                id: rows
                width: view.width
                height: Math.min(view.most, view.picking ? languageList.contentHeight
                    : view.failed ? failure.implicitHeight
                    : view.shown.answer === "" ? working.implicitHeight
                    : fits.visible ? fits.implicitHeight : view.most)

                Column {
                    id: failure
                    visible: view.failed && !view.picking
                    width: parent.width
                    spacing: 0
                    Diff.Row {
                        mark: "!"
                        tone: Look.removed
                        width: parent.width
                        Text {
                            objectName: "message"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            width: parent.width
                            text: view.shown.message
                            font: Look.text
                            color: Look.ink
                            wrapMode: Text.Wrap
                        }
                    }
                    Diff.Row {
                        visible: view.shown.note !== ""
                        tone: Look.plain
                        width: parent.width
                        Text {
                            objectName: "note"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            width: parent.width
                            text: view.shown.note
                            font: Look.text
                            color: Look.dim
                            wrapMode: Text.Wrap
                        }
                    }
                }

                Diff.Row {
                    id: working
                    visible: !view.failed && !view.picking && view.shown.answer === ""
                    mark: "+"
                    tone: Look.added
                    width: parent.width
                    Text {
                        objectName: "working"
                        width: parent.width
                        text: qsTrId(view.prompt ? "inplace.working.prompt" : "inplace.working")
                        font: Look.text
                        color: Look.added.mark
                        wrapMode: Text.Wrap
                    }
                }

                // The answer row without scrolling while the whole text fits, else with it.
                Diff.Row {
                    id: fits
                    visible: !view.failed && !view.picking && view.shown.answer !== ""
                        && view.shown.answer.length <= view.measuredAtMost && measure.implicitHeight + 16 <= view.most
                    mark: "+"
                    tone: Look.added
                    width: parent.width
                    TextEdit {
                        id: answer
                        objectName: "answer"
                        width: parent.width
                        text: fits.visible ? view.shown.answer : ""
                        font: Look.answer
                        color: Look.ink
                        wrapMode: TextEdit.Wrap
                        readOnly: true
                        selectByMouse: true
                        selectionColor: Look.added.gutter
                        selectedTextColor: Look.ink
                        onSelectedTextChanged: view.shown.selection = selectedText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Diff.Row {
                    id: scrolled
                    visible: !view.failed && !view.picking && view.shown.answer !== "" && !fits.visible
                    mark: "+"
                    tone: Look.added
                    scrolls: true
                    width: parent.width
                    height: view.most
                    implicitHeight: view.most
                    property ScrollBar bar: ScrollBar { policy: ScrollBar.AlwaysOn }
                    Component.onCompleted: flickable.ScrollBar.vertical = bar
                    TextEdit {
                        id: answerScrolled
                        objectName: "answerScrolled"
                        width: parent.width
                        // The answer as last followed.
                        property string followed: ""
                        // Takes only what is new when the answer grew at its end, so that a long
                        // answer is not laid out again whole for every frame it grows; a CR at the
                        // end may begin a CR LF, which the whole text counts as one line break.
                        function follow() {
                            const whole = scrolled.visible ? view.shown.answer : ""
                            if (whole.length > followed.length && !followed.endsWith("\r") && whole.startsWith(followed))
                                insert(length, whole.substring(followed.length))
                            else if (whole !== followed)
                                text = whole
                            followed = whole
                        }
                        Connections {
                            target: view.shown
                            function onAnswerChanged() { answerScrolled.follow() }
                        }
                        Connections {
                            target: scrolled
                            function onVisibleChanged() { answerScrolled.follow() }
                        }
                        font: Look.answer
                        color: Look.ink
                        wrapMode: TextEdit.Wrap
                        readOnly: true
                        selectByMouse: true
                        selectionColor: Look.added.gutter
                        selectedTextColor: Look.ink
                        onSelectedTextChanged: view.shown.selection = selectedText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                // Measures the answer at the row's text width, whichever row shows it.
                Text {
                    id: measure
                    visible: false
                    width: view.width - 38 - 12
                    text: view.shown.answer.length <= view.measuredAtMost ? view.shown.answer : ""
                    font: Look.answer
                    wrapMode: Text.Wrap
                }

                ListView {
                    id: languageList
                    objectName: "languages"
                    visible: view.picking
                    width: parent.width
                    height: parent.height
                    implicitHeight: contentHeight
                    clip: true
                    model: view.shown.languages
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    delegate: Rectangle {
                        required property var modelData
                        readonly property bool chosen: modelData.code === view.shown.language
                        objectName: "language." + modelData.code
                        width: languageList.width
                        height: label.implicitHeight + 8
                        color: itemArea.containsMouse ? Look.bar : Look.surface
                        Text {
                            id: label
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: (parent.chosen ? "✓ " : "   ") + parent.modelData.name
                            font: Look.text
                            color: Look.ink
                        }
                        MouseArea {
                            id: itemArea
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: parent.pick()
                        }
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: modelData.name
                        Accessible.checkable: true
                        Accessible.checked: chosen
                        Accessible.onPressAction: pick()
                        Accessible.onToggleAction: pick()
                        function pick() {
                            view.shown.picking = false
                            view.shown.choose(modelData.code)
                        }
                    }
                }
            }

            Rectangle {
                width: view.width
                height: 1
                color: Look.edge
            }

            Rectangle {
                id: footer
                width: view.width
                height: line.height + 12
                color: Look.bar
                Q.Row {
                    id: line
                    x: 10
                    y: 6
                    width: parent.width - 20
                    spacing: 14

                    Text {
                        id: improving
                        visible: view.prompt
                        text: qsTrId("box.improve")
                        font: Look.key
                        color: Look.hunk.mark
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Item {
                        id: menu
                        objectName: "languageMenu"
                        visible: !view.prompt
                        implicitWidth: menuFace.implicitWidth
                        implicitHeight: menuFace.implicitHeight
                        width: implicitWidth
                        height: implicitHeight
                        anchors.verticalCenter: parent.verticalCenter
                        Q.Row {
                            id: menuFace
                            spacing: 4
                            Text {
                                text: view.shown.languageName
                                font: Look.key
                                color: Look.ink
                                anchors.verticalCenter: parent.verticalCenter
                                // The menu's value: the language in use.
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Canvas {
                                // Up and down chevrons: the menu opens a list.
                                width: 7
                                height: 11
                                anchors.verticalCenter: parent.verticalCenter
                                property color ink: Look.dim
                                onInkChanged: requestPaint()
                                onPaint: {
                                    const c = getContext("2d")
                                    c.clearRect(0, 0, width, height)
                                    c.strokeStyle = ink
                                    c.lineWidth = 1.2
                                    c.beginPath()
                                    c.moveTo(0.5, 4); c.lineTo(3.5, 1); c.lineTo(6.5, 4)
                                    c.moveTo(0.5, 7); c.lineTo(3.5, 10); c.lineTo(6.5, 7)
                                    c.stroke()
                                }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: view.shown.picking = !view.shown.picking
                        }
                        Accessible.role: Accessible.ButtonMenu
                        Accessible.name: qsTrId("show.language")
                        Accessible.onPressAction: view.shown.picking = !view.shown.picking
                    }
                    Item {
                        // The flexible space pushes the hints to the trailing edge.
                        width: Math.max(0, line.width - (view.prompt ? improving.width : menu.width)
                                        - hints.implicitWidth - 14 * 2)
                        height: 1
                    }
                    Q.Row {
                        id: hints
                        spacing: 14
                        anchors.verticalCenter: parent.verticalCenter
                        Hint {
                            objectName: "replaceHint"
                            visible: view.shown.canReplace
                            glyph: "↵"
                            label: qsTrId("show.replace")
                            active: view.done
                            onClicked: view.shown.replace()
                        }
                        Hint {
                            objectName: "improveHint"
                            visible: !view.prompt
                            glyph: qsTrId("box.key.improve")
                            label: qsTrId("box.improve")
                            active: view.done || view.shown.phase === "answering"
                            onClicked: view.shown.prompt()
                        }
                        Hint {
                            objectName: "copyHint"
                            glyph: qsTrId("show.key.copy")
                            label: qsTrId(view.shown.copied ? "show.copied" : "show.copy")
                            active: view.done
                            onClicked: view.shown.copy()
                        }
                    }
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
        }
    }
}
