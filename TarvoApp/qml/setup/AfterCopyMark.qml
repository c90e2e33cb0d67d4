import QtQuick
import QtQuick.Templates as T
import Kestrix

// The mark that switches an after-copy setting: a ticked rounded square while on, an empty
// circle while off. It is a check box to a screen reader, checked while the setting is on; a
// plain button template would be announced as a push button whatever its role says.
T.CheckBox {
    id: control
    required property bool on
    property string toolTip: ""
    implicitWidth: 20
    implicitHeight: 20
    padding: 0
    spacing: 0
    hoverEnabled: true
    indicator: null
    // The model's setting is the state: a click asks the model (the row's handler), and the
    // mark shows what the model then says, not its own toggle.
    checked: control.on
    onToggled: control.checked = Qt.binding(function() { return control.on })
    Accessible.checkable: true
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
