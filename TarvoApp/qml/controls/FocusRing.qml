import QtQuick
import Kestrix

// The ring that shows which control the keyboard is on. Each pressable control holds one around
// the shape that takes the press, and shows it while it has the keyboard because the keyboard
// brought it there (Tab, Backtab or a shortcut: the control's visualFocus), never after a click,
// so the window looks the same to a mouse user. It stands a small gap outside its parent, its
// corners rounded to follow the parent's.
Rectangle {
    id: ring
    required property bool shown
    property real cornerRadius: 8
    readonly property real gap: 3
    objectName: "focusRing"
    visible: ring.shown
    anchors.fill: parent
    anchors.margins: -ring.gap
    radius: ring.cornerRadius + ring.gap
    color: "transparent"
    border.width: 2
    border.color: Theme.p.accentBar
    Accessible.ignored: true
}
