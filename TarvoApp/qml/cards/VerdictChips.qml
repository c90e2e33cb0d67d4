import QtQuick
import Kestrix

// Whether the card may be ejected and whether it may be formatted, side by side. Only the pair
// says anything: when either chip is missing, neither is shown.
Row {
    id: chips
    objectName: "verdictChips"
    required property var state
    readonly property bool shown: chips.state.ejectChip !== undefined && chips.state.ejectChip !== null
                                  && chips.state.formatChip !== undefined && chips.state.formatChip !== null
    visible: chips.shown
    spacing: 8

    VerdictChip {
        objectName: "verdictPill"
        chipRecord: chips.shown ? chips.state.ejectChip : {text: "", tone: 0}
        anchors.verticalCenter: parent.verticalCenter
    }
    VerdictChip {
        objectName: "verdictPill"
        chipRecord: chips.shown ? chips.state.formatChip : {text: "", tone: 0}
        anchors.verticalCenter: parent.verticalCenter
    }
}
