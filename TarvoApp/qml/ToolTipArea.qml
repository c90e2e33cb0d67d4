import QtQuick
import QtQuick.Controls.Basic
import Kestrix

// The tool tip of a control, shown after a short hover.
ToolTip {
    id: tip
    property bool hovered: false
    visible: hovered && text.length > 0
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
