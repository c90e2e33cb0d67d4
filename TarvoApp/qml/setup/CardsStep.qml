pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// Step 1: what can be backed up, a tile per card volume and per folder added by hand, or an
// empty card asking for one.
ColumnLayout {
    id: step
    required property var app
    spacing: 10

    StepTitle {
        title: StepText.cardsTitle
        Layout.fillWidth: true
        Row {
            spacing: 12
            IconButton {
                objectName: "rescanButton"
                symbol: "arrow.clockwise"
                toolTip: StepText.rescanTip
                anchors.verticalCenter: parent.verticalCenter
                onClicked: step.app.refreshVolumes()
            }
            LinkButton {
                objectName: "fromFolder"
                text: StepText.fromFolder
                anchors.verticalCenter: parent.verticalCenter
                onClicked: step.app.addManualSource()
            }
        }
    }

    DashedBox {
        id: emptyCard
        objectName: "emptyCard"
        visible: tiles.count === 0
        Layout.fillWidth: true
        implicitHeight: emptyColumn.implicitHeight + 52
        // A backup in the queue, ended ones included: the card asked for is the next one.
        readonly property bool running: (step.app.backupJobCount ?? 0) > 0
        // Only a backup at work now makes a card inserted now wait behind it.
        readonly property bool offloadRunning: step.app.offloadRunning ?? false
        ColumnLayout {
            id: emptyColumn
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 8
            Icon {
                symbol: "sdcard"
                size: 22
                tint: Theme.p.text2
                Layout.alignment: Qt.AlignHCenter
            }
            UiText {
                text: emptyCard.running ? StepText.insertNextCard : StepText.insertCard
                size: 15
                weight: Font.DemiBold
                Layout.alignment: Qt.AlignHCenter
            }
            UiText {
                objectName: "emptyCardNote"
                text: emptyCard.offloadRunning ? StepText.insertNextCardNote : StepText.insertCardNote
                size: 13
                color: Theme.p.text2
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
        }
    }

    Repeater {
        id: tiles
        model: step.app.cards
        CardTile {
            app: step.app
            Layout.fillWidth: true
        }
    }
}
