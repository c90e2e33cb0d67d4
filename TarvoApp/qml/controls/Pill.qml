import QtQuick
import Kestrix

// A rounded status label with an optional coloured dot before the text.
Rectangle {
    id: root
    required property string text
    property color fg: Theme.p.text
    property color bg: Theme.p.chip
    property bool hasDot: false
    property color dot: Theme.p.accentBar
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: bg
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        id: row
        anchors.centerIn: parent
        spacing: root.hasDot ? 7 : 0
        Rectangle {
            visible: root.hasDot
            width: 7
            height: 7
            radius: 3.5
            color: root.dot
            anchors.verticalCenter: parent.verticalCenter
        }
        UiText {
            text: root.text
            size: 12
            weight: Font.DemiBold
            color: root.fg
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }
}
