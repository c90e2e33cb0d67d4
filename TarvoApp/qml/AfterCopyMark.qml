import QtQuick
import QtQuick.Templates as T
import Kestrix

// The mark that switches an after-copy setting: a ticked rounded square while on, an empty
// circle while off.
T.AbstractButton {
    id: control
    required property bool on
    property string toolTip: ""
    implicitWidth: 20
    implicitHeight: 20
    padding: 0
    hoverEnabled: true
    checkable: false
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: on
    Accessible.description: toolTip

    contentItem: Item {
        Rectangle {
            visible: control.on
            anchors.fill: parent
            radius: 6
            color: Theme.p.checkBg
            opacity: control.enabled ? 1 : 0.7
            Icon {
                anchors.centerIn: parent
                symbol: "checkmark"
                size: 10
                tint: Theme.p.success
            }
        }
        Rectangle {
            visible: !control.on
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 1.5
            border.color: Theme.p.lineStrong
            opacity: control.enabled ? 1 : 0.5
        }
    }

    ToolTipArea {
        text: control.toolTip
        hovered: control.hovered
    }
    FocusRing {
        shown: control.visualFocus
        cornerRadius: control.on ? 6 : control.width / 2
    }
}
