import QtQuick
import QtQuick.Layouts
import Kestrix

// A job in the queue that has not started: the card, what it waits for, and Cancel.
Rectangle {
    id: card
    objectName: "waitingCard"
    required property var state
    required property var actions
    implicitWidth: row.implicitWidth + 36
    implicitHeight: row.implicitHeight + 28
    radius: 14
    color: Theme.p.bgHeader
    border.width: 1
    border.color: Theme.p.lineSoft
    Accessible.role: Accessible.Grouping
    Accessible.name: card.state.name

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        spacing: 14

        IconTile {
            symbol: "sdcard"
            size: 34
            radius: 9
            iconSize: 16
            fg: Theme.p.text2
            bg: Theme.p.chip
            borderColor: "transparent"
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            UiText {
                objectName: "cardName"
                text: card.state.name
                size: 14
                weight: Font.DemiBold
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            UiText {
                objectName: "cardSub"
                text: card.state.sub
                size: 13
                color: Theme.p.text2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Item {
            implicitWidth: 12
            implicitHeight: 1
        }
        Pill {
            objectName: "waitingPill"
            text: JobCardText.waitingPill(card.state.waitingHint)
            fg: Theme.p.textSoft
            bg: Theme.p.chip
            Layout.minimumWidth: implicitWidth
        }
        TarvoButton {
            objectName: "cancelButton"
            visible: card.state.canCancel === true
            text: JobCardText.cancel
            kind: "danger"
            buttonHeight: 30
            Layout.minimumWidth: implicitWidth
            onClicked: card.actions.cancel()
        }
    }
}
