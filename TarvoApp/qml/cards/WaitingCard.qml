import QtQuick
import QtQuick.Layouts
import Kestrix

// A job in the queue that has not started: the card, what it waits for, and Cancel.
Rectangle {
    id: card
    objectName: "waitingCard"
    required property var state
    required property var actions
    // The pill beside the texts while they keep the room they need there (up to a share of the
    // row); a narrower card puts it below them, so that the header is read rather than cut.
    readonly property real textsNeed: Math.min(260, Math.max(nameLine.wholeWidth,
                                                             cardSub.implicitWidth))
    readonly property real besidePill: row.width - icon.width - gap.implicitWidth - pill.implicitWidth
                                       - (cancel.visible ? cancel.implicitWidth + row.columnSpacing : 0)
                                       - 3 * row.columnSpacing
    readonly property bool pillBeside: card.besidePill >= card.textsNeed
    implicitWidth: row.implicitWidth + 36
    implicitHeight: row.implicitHeight + 28
    radius: 14
    color: Theme.p.bgHeader
    border.width: 1
    border.color: Theme.p.lineSoft
    Accessible.role: Accessible.Grouping
    Accessible.name: card.state.name

    GridLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        columnSpacing: 14
        rowSpacing: 8

        IconTile {
            id: icon
            symbol: "sdcard"
            size: 34
            radius: 9
            iconSize: 16
            fg: Theme.p.text2
            bg: Theme.p.chip
            borderColor: "transparent"
            Layout.row: 0
            Layout.column: 0
            Layout.alignment: Qt.AlignTop
        }
        ColumnLayout {
            spacing: 2
            Layout.row: 0
            Layout.column: 1
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            CardNameLine {
                id: nameLine
                name: card.state.name
                nameEnd: card.state.nameEnd ?? ""
                size: 14
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            // What the job copies and where, on a second line where one is too short.
            UiText {
                id: cardSub
                objectName: "cardSub"
                text: card.state.sub
                size: 13
                color: Theme.p.text2
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Item {
            id: gap
            implicitWidth: 12
            implicitHeight: 1
            Layout.row: 0
            Layout.column: 2
        }
        Pill {
            id: pill
            objectName: "waitingPill"
            text: JobCardText.waitingPill(card.state.waitingHint)
            fg: Theme.p.textSoft
            bg: Theme.p.chip
            Layout.row: card.pillBeside ? 0 : 1
            Layout.column: card.pillBeside ? 3 : 1
            Layout.alignment: card.pillBeside ? Qt.AlignVCenter : Qt.AlignLeft | Qt.AlignVCenter
            Layout.minimumWidth: implicitWidth
        }
        TarvoButton {
            id: cancel
            objectName: "cancelButton"
            visible: card.state.canCancel === true
            text: JobCardText.cancel
            kind: "danger"
            buttonHeight: 30
            Layout.row: 0
            Layout.column: 4
            Layout.rowSpan: card.pillBeside ? 1 : 2
            Layout.minimumWidth: implicitWidth
            onClicked: card.actions.cancel()
        }
    }
}
