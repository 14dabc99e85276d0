import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings window. Each tab's content is added with its own controls.
Window {
    id: window
    title: qsTrId("settings.title")
    width: 520
    height: 360
    minimumWidth: 420
    minimumHeight: 240

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: bar
            Layout.fillWidth: true
            readonly property var tabs: ["general", "shortcuts", "plan"]
            currentIndex: Math.max(0, tabs.indexOf(settings.tab))
            onCurrentIndexChanged: settings.tab = tabs[currentIndex]

            TabButton { text: qsTrId("settings.tab.general") }
            TabButton { text: qsTrId("settings.tab.shortcuts") }
            TabButton { text: qsTrId("settings.tab.plan") }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: bar.currentIndex
            Item { objectName: "general" }
            Item { objectName: "shortcuts" }
            Item { objectName: "plan" }
        }
    }
}
