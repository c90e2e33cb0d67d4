import QtQuick
import Kestrix

// One burned-in label of the preview: a line of white monospaced text on the shade.
Rectangle {
    id: root
    required property string text
    color: Theme.p.shade
    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    Accessible.role: Accessible.StaticText
    Accessible.name: root.text

    UiText {
        id: label
        x: 6
        y: 2
        width: Math.max(0, root.width - 12)
        text: root.text
        size: 11
        mono: true
        color: "#FFFFFF"
        maximumLineCount: 1
        elide: Text.ElideRight
        Accessible.ignored: true
    }
}
