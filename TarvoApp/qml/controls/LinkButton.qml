import QtQuick
import QtQuick.Templates as T
import Kestrix

// A text that acts as a button, with an optional symbol before it.
T.AbstractButton {
    id: control
    property string symbol: ""
    padding: 0
    topPadding: 4
    bottomPadding: 4
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + topPadding + bottomPadding
    hoverEnabled: true
    Accessible.role: Accessible.Link
    Accessible.name: text

    Row {
        id: row
        y: control.topPadding
        spacing: control.symbol.length > 0 ? 4 : 0
        Icon {
            visible: control.symbol.length > 0
            symbol: control.symbol.length > 0 ? control.symbol : "plus"
            size: 11
            tint: Theme.p.accentText
            anchors.verticalCenter: parent.verticalCenter
        }
        UiText {
            text: control.text
            size: 13
            color: Theme.p.accentText
            font.underline: control.hovered
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }
    FocusRing {
        shown: control.visualFocus
        cornerRadius: 4
    }
}
