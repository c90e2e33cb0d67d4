import QtQuick
import QtQuick.Controls.Basic
import Kestrix

// The tool tip of a control, shown after a short hover.
ToolTip {
    id: tip
    property bool hovered: false
    // An item that is being taken out of the window (a card replaced under the pointer) can still
    // report a hover; a tip has nowhere to open then.
    visible: hovered && text.length > 0 && tip.parent !== null && tip.parent.Window.window !== null
    delay: 600
    contentItem: UiText {
        text: tip.text
        size: 12
        color: Theme.p.text
        wrapMode: Text.WordWrap
    }
    background: Rectangle {
        color: Theme.p.raised
        border.color: Theme.p.lineStrong
        radius: 6
    }
}
