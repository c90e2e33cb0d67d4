pragma ComponentBehavior: Bound
import QtQuick
import Kestrix

// The steps of a backup as one row of tiles joined by short lines, in the sizes of one variant.
Row {
    id: flow
    required property var steps
    required property real gap
    required property real connector
    required property real columnWidth
    // The row's natural width, known also while the row is hidden.
    readonly property real naturalWidth: steps.length * columnWidth
                                         + Math.max(steps.length - 1, 0) * (connector + 2 * gap)
    spacing: gap

    Repeater {
        model: flow.steps
        delegate: Row {
            id: step
            required property var modelData
            required property int index
            spacing: flow.gap
            Rectangle {
                visible: step.index > 0
                y: 26
                width: flow.connector
                height: 1
                color: Theme.p.flowLine
            }
            Column {
                width: flow.columnWidth
                spacing: 8
                IconTile {
                    anchors.horizontalCenter: parent.horizontalCenter
                    symbol: step.modelData.symbol
                    size: 52
                    radius: 14
                    iconSize: 22
                    fg: step.index === 0 ? Theme.p.accentText : Theme.p.text2
                    bg: step.index === 0 ? Theme.p.accentSoft : Theme.p.raised
                    borderColor: step.index === 0 ? "transparent" : Theme.p.lineStrong
                }
                UiText {
                    width: parent.width
                    text: step.modelData.label
                    size: 13
                    color: Theme.p.text2
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }
            }
        }
    }
}
