import QtQuick
import QtQuick.Templates as T
import Kestrix

// A toggle drawn as a sliding switch after its label; a click on the label flips it too.
T.Switch {
    id: control
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    padding: 0
    spacing: 10
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked

    indicator: null
    contentItem: null
    Row {
        id: row
        spacing: control.text.length > 0 ? control.spacing : 0
        // Given more height than it needs (to line up with a taller button in a row that wraps),
        // the control keeps its content on its middle.
        anchors.verticalCenter: parent.verticalCenter
        UiText {
            visible: control.text.length > 0
            text: control.text
            size: 13
            color: Theme.p.textSoft
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        Rectangle {
            width: 42
            height: 24
            radius: 12
            anchors.verticalCenter: parent.verticalCenter
            color: control.checked ? Theme.p.accent : Theme.p.track
            Rectangle {
                width: 18
                height: 18
                radius: 9
                y: 3
                x: control.checked ? parent.width - 21 : 3
                color: "#FFFFFF"
            }
            FocusRing {
                shown: control.visualFocus
                cornerRadius: 12
            }
        }
    }
}
