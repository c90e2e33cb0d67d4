import QtQuick
import Kestrix

// One row of the burn-in box: a control at the leading edge, where the burn-in lands at the
// trailing edge, a thin rule under it.
Item {
    id: root
    required property string value
    default property alias control: slot.data
    implicitHeight: Math.max(slot.implicitHeight, valueText.implicitHeight) + 18

    Item {
        id: slot
        x: 0
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        width: implicitWidth
        height: implicitHeight
    }
    UiText {
        id: valueText
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: root.value
        size: 12
        color: Theme.p.text3
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.p.lineSoft
    }
}
