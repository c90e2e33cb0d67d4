pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrix

// A row of segments, one per option, of which the selected one is highlighted; the segments wrap
// onto further lines when the width offered is too small. `labels` holds the text of each option
// in the same order; a click emits `picked` with the option, and the caller writes it into its
// state (which comes back through `selection`).
Item {
    id: root
    required property var options
    required property var labels
    property var selection
    signal picked(var option)

    // As wide as the widest line of segments plus the frame, never wider than offered.
    implicitWidth: flow.implicitWidth + 6
    implicitHeight: flow.contentHeight + 6
    height: implicitHeight
    Accessible.role: Accessible.PageTabList

    Rectangle {
        width: flow.contentWidth + 6
        height: flow.contentHeight + 6
        radius: 9
        color: Theme.p.segmentBg
        border.width: 1
        border.color: Theme.p.line
    }
    FlowLayout {
        id: flow
        x: 3
        y: 3
        width: Math.max(0, root.width - 6)
        spacing: 4
        Repeater {
            model: root.options
            T.AbstractButton {
                id: segment
                required property var modelData
                required property int index
                readonly property bool selected: root.selection === modelData
                text: root.labels[index] ?? ""
                implicitWidth: label.implicitWidth + 24
                implicitHeight: 32
                Accessible.role: Accessible.PageTab
                Accessible.name: text
                Accessible.checkable: true
                Accessible.checked: selected
                onClicked: root.picked(modelData)
                background: Rectangle {
                    radius: 7
                    color: segment.selected ? Theme.p.segmentActive : "transparent"
                }
                UiText {
                    id: label
                    anchors.fill: parent
                    text: segment.text
                    size: 13
                    weight: segment.selected ? Font.DemiBold : Font.Normal
                    color: segment.selected ? Theme.p.text : Theme.p.text2
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    Accessible.ignored: true
                }
                FocusRing {
                    shown: segment.visualFocus
                    cornerRadius: 7
                }
            }
        }
    }
}
