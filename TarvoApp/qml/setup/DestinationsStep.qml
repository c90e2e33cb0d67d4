pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// Step 2: the destination roots every card is written to at once, with their tiles (or, in the
// compact form, one line each), the preview of the card folder path and the automatic disks.
ColumnLayout {
    id: step
    required property var app
    required property bool compact
    readonly property int rootCount: step.app.destRoots.length
    objectName: "destinationsStep"
    spacing: 10

    StepTitle {
        title: StepText.destinationsTitle
        Layout.fillWidth: true
        RowLayout {
            visible: !step.compact
            spacing: 12
            IconButton {
                objectName: "rescanDestinations"
                symbol: "arrow.clockwise"
                toolTip: StepText.recheckTip
                onClicked: step.app.refreshDestinations()
            }
            LinkButton {
                objectName: "addDestination"
                text: StepText.addDisk
                symbol: "plus"
                onClicked: step.app.addDestination()
            }
        }
    }

    DashedBox {
        visible: step.rootCount === 0
        Layout.fillWidth: true
        implicitHeight: emptyText.implicitHeight + 28
        UiText {
            id: emptyText
            x: 14
            y: 14
            width: parent.width - 28
            text: StepText.noDestinations
            size: 13
            color: Theme.p.text2
            wrapMode: Text.WordWrap
        }
    }

    Repeater {
        model: step.rootCount > 0 && !step.compact ? step.app.destinations : null
        DestinationTile {
            app: step.app
            Layout.fillWidth: true
        }
    }

    UiText {
        objectName: "pathPreview"
        visible: step.rootCount > 0 && !step.compact
        text: step.app.pathPreview
        size: 12
        mono: true
        color: Theme.p.text3
        elide: Text.ElideMiddle
        Layout.fillWidth: true
        Layout.leftMargin: 2
        Layout.rightMargin: 2
        Layout.topMargin: 2
    }

    Rectangle {
        objectName: "compactDestinations"
        visible: step.rootCount > 0 && step.compact
        Layout.fillWidth: true
        implicitHeight: compactRows.implicitHeight
        color: "transparent"
        radius: 12
        border.width: 1
        border.color: Theme.p.line

        Column {
            id: compactRows
            width: parent.width
            Repeater {
                model: step.compact ? step.app.destinations : null
                Item {
                    id: compactRow
                    required property int index
                    required property string name
                    required property int number
                    required property string compactText
                    required property string compactTone
                    width: compactRows.width
                    implicitHeight: rowLine.implicitHeight + 22
                    height: implicitHeight

                    RowLayout {
                        id: rowLine
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        spacing: 12
                        NumberBadge {
                            number: compactRow.number
                            size: 24
                        }
                        UiText {
                            text: compactRow.name
                            size: 14
                            weight: Font.Medium
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        UiText {
                            text: compactRow.compactText
                            size: 13
                            color: compactRow.compactTone === "danger" ? Theme.p.dangerText
                                 : compactRow.compactTone === "warn" ? Theme.p.warn : Theme.p.text2
                        }
                    }
                    Rectangle {
                        visible: compactRow.index < step.rootCount - 1
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: Theme.p.lineSoft
                    }
                }
            }
        }
    }

    Notice {
        objectName: "destinationsNotice"
        visible: text.length > 0
        kind: "warn"
        text: step.app.destinationsNotice
        Layout.fillWidth: true
    }

    TarvoCheckbox {
        id: autoBox
        objectName: "autoDestinations"
        visible: !step.compact
        text: StepText.autoDestinations
        hoverEnabled: true
        Layout.topMargin: 2
        Accessible.description: StepText.autoDestinationsTip
        onToggled: step.app.autoDestinations = checked
        // The box follows the model also after a click has set it.
        Binding {
            autoBox.checked: step.app.autoDestinations
        }
        ToolTipArea {
            text: StepText.autoDestinationsTip
            hovered: autoBox.hovered
        }
    }
}
