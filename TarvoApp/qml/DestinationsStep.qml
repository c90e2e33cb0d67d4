pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// Step 2: the destination disks, a tile per root with its space and state, and where the card
// folders will go.
ColumnLayout {
    id: step
    required property var app
    property bool compact: false
    spacing: 10

    StepTitle {
        title: StepText.destinationsTitle
        Layout.fillWidth: true
        Row {
            visible: !step.compact
            spacing: 12
            IconButton {
                objectName: "recheckButton"
                symbol: "arrow.clockwise"
                toolTip: StepText.recheckTip
                anchors.verticalCenter: parent.verticalCenter
                onClicked: step.app.refreshDestinations()
            }
            LinkButton {
                objectName: "addDisk"
                symbol: "plus"
                text: StepText.addDisk
                anchors.verticalCenter: parent.verticalCenter
                onClicked: step.app.addDestination()
            }
        }
    }

    DashedBox {
        visible: step.app.destRoots.length === 0
        Layout.fillWidth: true
        implicitHeight: noDestinations.implicitHeight + 28
        UiText {
            id: noDestinations
            x: 14
            y: 14
            width: parent.width - 28
            text: step.app.noDestinationsText
            size: 13
            color: Theme.p.text2
            wrapMode: Text.WordWrap
        }
    }

    Repeater {
        model: step.app.destinations
        Rectangle {
            id: tile
            required property string root
            required property string name
            required property string statusText
            required property string statusTone
            required property string compactText
            required property string compactTone
            required property string formatNotice
            required property bool connected
            required property real usedFraction
            required property real needFraction
            required property string spaceState
            required property int number
            Layout.fillWidth: true
            implicitHeight: tileColumn.implicitHeight + (step.compact ? 8 : 24)
            radius: 12
            color: step.compact ? "transparent" : Theme.p.raised
            border.width: step.compact ? 0 : 1
            border.color: Theme.p.line
            Accessible.role: Accessible.Grouping
            Accessible.name: tile.name

            ColumnLayout {
                id: tileColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: step.compact ? 4 : 12
                spacing: 8
                RowLayout {
                    spacing: 10
                    Layout.fillWidth: true
                    NumberBadge {
                        number: tile.number
                        size: 22
                        fill: tile.connected ? Theme.p.track : Theme.p.dangerBg
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        UiText {
                            text: tile.name
                            size: 14
                            weight: Font.DemiBold
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                        }
                        UiText {
                            text: step.compact ? tile.compactText : tile.statusText
                            size: 13
                            color: (step.compact ? tile.compactTone : tile.statusTone) === "danger" ? Theme.p.dangerText
                                 : (step.compact ? tile.compactTone : tile.statusTone) === "warn" ? Theme.p.warn : Theme.p.text2
                            wrapMode: Text.WordWrap
                            Layout.fillWidth: true
                        }
                    }
                    IconButton {
                        visible: !step.compact
                        symbol: "xmark"
                        toolTip: StepText.removeDestinationTip
                        onClicked: step.app.removeDestination(tile.root)
                    }
                }
                ThinBar {
                    visible: !step.compact && tile.connected
                    barHeight: 6
                    Layout.fillWidth: true
                    segments: [{fraction: tile.usedFraction, color: Theme.p.diskUsed},
                               {fraction: tile.needFraction, color: tile.spaceState === "short" ? Theme.p.danger
                                                                     : tile.spaceState === "tight" ? Theme.p.warn : Theme.p.accentBar}]
                }
                Notice {
                    visible: !step.compact && tile.formatNotice.length > 0
                    kind: "warn"
                    text: tile.formatNotice
                    Layout.fillWidth: true
                }
            }
        }
    }

    Notice {
        visible: step.app.destinationsNotice.length > 0
        kind: "warn"
        text: step.app.destinationsNotice
        Layout.fillWidth: true
    }

    TarvoCheckbox {
        id: autoBox
        visible: !step.compact
        text: StepText.autoDestinations
        checked: step.app.autoDestinations
        onToggled: step.app.autoDestinations = checked
        ToolTipArea {
            text: StepText.autoDestinationsTip
            hovered: autoBox.hovered
        }
    }

    UiText {
        visible: !step.compact && step.app.pathPreview.length > 0
        text: step.app.pathPreview
        size: 12
        mono: true
        color: Theme.p.text3
        wrapMode: Text.WrapAnywhere
        Layout.fillWidth: true
    }
}
