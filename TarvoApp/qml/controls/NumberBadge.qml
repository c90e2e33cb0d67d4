import QtQuick
import Kestrix

// A number in a circle.
Rectangle {
    id: root
    required property int number
    property real size: 20
    property color fill: Theme.p.track
    width: size
    height: size
    radius: size / 2
    color: fill
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    UiText {
        id: label
        anchors.centerIn: parent
        text: Number(root.number).toFixed(0)
        size: root.size > 20 ? 12 : 11
        weight: Font.DemiBold
        Accessible.ignored: true
    }
}
