import QtQuick
import Kestrix

// A symbol on a rounded, outlined square.
Rectangle {
    id: root
    required property string symbol
    property real size: 32
    property real iconSize: 15
    property color fg: Theme.p.text2
    property color bg: Theme.p.raised
    property color borderColor: Theme.p.line
    width: size
    height: size
    color: bg
    border.width: 1
    border.color: borderColor

    Icon {
        anchors.centerIn: parent
        symbol: root.symbol
        size: root.iconSize
        tint: root.fg
    }
}
