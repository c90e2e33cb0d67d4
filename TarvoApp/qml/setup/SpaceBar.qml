import QtQuick
import QtQuick.Layouts
import Kestrix

// The space used on a destination disk and what the ticked cards will take, in one thin bar,
// with the model's line under it when the cards do not fit or the disk would be nearly full.
ColumnLayout {
    id: root
    required property real usedFraction
    required property real needFraction
    // The palette role of the need segment.
    required property string needTone
    // "normal", "tight" or "short".
    required property string spaceState
    required property string line
    spacing: 6

    ThinBar {
        objectName: "spaceBar"
        barHeight: 6
        Layout.fillWidth: true
        segments: [
            {
                fraction: root.usedFraction,
                color: Theme.p.diskUsed
            },
            {
                fraction: root.needFraction,
                color: Theme.p[root.needTone]
            }
        ]
        Accessible.role: Accessible.ProgressBar
        Accessible.name: root.line
    }
    UiText {
        objectName: "spaceLine"
        visible: root.line.length > 0
        text: root.line
        size: 12
        color: root.spaceState === "short" ? Theme.p.dangerText : Theme.p.warn
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
}
