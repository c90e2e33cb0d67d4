import QtQuick
import QtQuick.Templates as T
import Kestrix

// One day of the month grid; the chosen day is filled with the accent colour, days of the
// neighbouring months are greyed.
T.AbstractButton {
    id: cell
    required property int day
    required property string date
    required property bool inMonth
    required property bool chosen
    objectName: "day_" + date
    implicitWidth: 32
    implicitHeight: 28
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: date
    Accessible.checkable: true
    Accessible.checked: chosen

    background: Rectangle {
        radius: 6
        color: cell.chosen ? Theme.p.accent : cell.hovered ? Theme.p.hoverBg : "transparent"
    }
    UiText {
        anchors.centerIn: parent
        text: cell.day
        size: 12
        mono: true
        weight: cell.chosen ? Font.DemiBold : Font.Normal
        color: cell.chosen ? Theme.p.onAccent : cell.inMonth ? Theme.p.text : Theme.p.text3
        Accessible.ignored: true
    }
    FocusRing {
        shown: cell.visualFocus
        cornerRadius: 6
    }
}
