import QtQuick
import QtQuick.Layouts
import Kestrix

// One destination root: its number, its name, how it is connected and how full it is, the space
// bar against the ticked cards, and the advice for a file system without journal.
Rectangle {
    id: tile
    required property var app
    required property string root
    required property string name
    required property int number
    required property bool exists
    required property bool missing
    required property string statusText
    required property string statusTone
    required property real usedFraction
    required property real needFraction
    required property string needTone
    required property string spaceState
    required property string spaceLine
    required property string formatNotice
    objectName: "destinationTile"
    implicitHeight: column.implicitHeight + 24
    radius: 12
    color: Theme.p.raised
    border.width: 1
    border.color: Theme.p.line
    Accessible.role: Accessible.Grouping
    Accessible.name: tile.name

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 12
        spacing: 10

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            NumberBadge {
                number: tile.number
                size: 24
                fill: tile.missing ? Theme.p.dangerBg : Theme.p.track
                Layout.alignment: Qt.AlignVCenter
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Layout.minimumWidth: 4
                UiText {
                    id: nameText
                    objectName: "destinationName"
                    text: tile.name
                    size: 14
                    weight: Font.DemiBold
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Accessible.description: tile.root
                    HoverHandler {
                        id: nameHover
                    }
                    ToolTipArea {
                        text: tile.root
                        hovered: nameHover.hovered
                    }
                }
                UiText {
                    objectName: "destinationStatus"
                    text: tile.statusText
                    size: 13
                    color: tile.statusTone === "danger" ? Theme.p.dangerText : Theme.p.text2
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }
            IconButton {
                objectName: "removeDestination"
                symbol: "xmark"
                toolTip: StepText.removeDestinationTip
                Layout.leftMargin: 4
                Layout.alignment: Qt.AlignVCenter
                onClicked: tile.app.removeDestination(tile.root)
            }
        }
        SpaceBar {
            visible: tile.exists
            usedFraction: tile.usedFraction
            needFraction: tile.needFraction
            needTone: tile.needTone
            spaceState: tile.spaceState
            line: tile.spaceLine
            Layout.fillWidth: true
        }
        Notice {
            visible: tile.formatNotice.length > 0
            kind: "warn"
            text: tile.formatNotice
            Layout.fillWidth: true
        }
    }
}
