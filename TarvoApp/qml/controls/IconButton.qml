import QtQuick
import QtQuick.Templates as T
import Kestrix

// A small square button showing one symbol; the whole square takes clicks. Its tool tip is also
// its accessible name, since it has no text of its own.
T.AbstractButton {
    id: control
    required property string symbol
    property string toolTip: ""
    implicitWidth: 28
    implicitHeight: 28
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.Button
    Accessible.name: toolTip
    Accessible.onPressAction: control.clicked()

    background: Rectangle {
        radius: 6
        color: control.hovered || control.visualFocus ? Theme.p.hoverBg : "transparent"
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            symbol: control.symbol
            size: 12
            tint: Theme.p.text3
        }
    }

    ToolTipArea {
        text: control.toolTip
        hovered: control.hovered
    }
    FocusRing {
        shown: control.visualFocus
        cornerRadius: 6
    }
}
