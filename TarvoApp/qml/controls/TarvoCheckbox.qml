import QtQuick
import QtQuick.Templates as T
import Kestrix

// A toggle drawn as a check box before its label; a click on the label flips it too.
T.CheckBox {
    id: control
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    padding: 0
    spacing: 10
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked

    indicator: null
    contentItem: null
    Row {
        id: row
        spacing: control.spacing
        // Given more height than it needs (to line up with a taller button in a row that wraps),
        // the control keeps its content on its middle.
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            width: 17
            height: 17
            radius: 4
            anchors.verticalCenter: parent.verticalCenter
            color: control.checked ? Theme.p.accentBar : Theme.p.input
            border.width: control.checked ? 0 : 1
            border.color: Theme.p.lineInput
            Icon {
                visible: control.checked
                anchors.centerIn: parent
                symbol: "checkmark"
                size: 11
                tint: "#FFFFFF"
            }
            FocusRing {
                shown: control.visualFocus
                cornerRadius: 4
            }
        }
        UiText {
            text: control.text
            color: Theme.p.text
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }
}
