import QtQuick
import QtQuick.Templates as T
import Kestrix

// One tab of the queue column's header: its word, and beside the queue's the number of entries
// still to do. The whole rounded rectangle takes the click.
T.AbstractButton {
    id: control
    required property bool selected
    property int count: 0
    leftPadding: 14
    rightPadding: 14
    topPadding: 0
    bottomPadding: 0
    implicitHeight: 32
    implicitWidth: label.implicitWidth + leftPadding + rightPadding
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.name: text

    background: Rectangle {
        radius: 8
        color: control.selected ? Theme.p.tabActive : "transparent"
    }

    Row {
        id: label
        anchors.centerIn: parent
        spacing: 6
        UiText {
            text: control.text
            size: 13
            weight: Font.DemiBold
            color: control.selected ? Theme.p.text : Theme.p.text2
            Accessible.ignored: true
        }
        UiText {
            objectName: "queueCount"
            visible: control.count > 0
            text: control.count
            size: 13
            weight: Font.DemiBold
            color: Theme.p.accentText
        }
    }
    FocusRing {
        shown: control.visualFocus
        cornerRadius: 8
    }
}
