import QtQuick
import QtQuick.Layouts
import Kestrix

// The settings screen, shown inside the main window in place of the working screen.
Rectangle {
    id: page
    property var app: null
    color: Theme.p.bg
    Accessible.role: Accessible.Pane

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        spacing: 12
        TarvoButton {
            objectName: "settingsBack"
            kind: "ghost"
            symbol: "chevron.left"
            text: WindowText.back
            onClicked: page.app.settingsSection = ""
        }
    }
}
