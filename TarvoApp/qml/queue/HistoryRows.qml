pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// The backed-up cards of one day in a rounded panel, one row each: the summary-report tick, the
// card name and its files and disks, size, time, and the status in its tone's colour.
Rectangle {
    id: panel
    required property var app
    required property var rows
    radius: 12
    color: Theme.p.panel
    border.width: 1
    border.color: Theme.p.line
    implicitHeight: list.implicitHeight
    Accessible.role: Accessible.List

    Column {
        id: list
        width: panel.width

        Repeater {
            model: panel.rows
            delegate: Item {
                id: rowItem
                required property var modelData
                required property int index
                objectName: "historyRow"
                width: list.width
                implicitHeight: line.implicitHeight + 22
                Accessible.role: Accessible.ListItem
                Accessible.name: rowItem.modelData.cardName

                RowLayout {
                    id: line
                    x: 16
                    y: 11
                    width: rowItem.width - 32
                    spacing: 12

                    TarvoCheckbox {
                        id: tick
                        objectName: "historyTick"
                        hoverEnabled: true
                        Accessible.name: QueueText.selectTip
                        Accessible.description: rowItem.modelData.cardName
                        onToggled: panel.app.setInSummary(rowItem.modelData.id, checked)
                        // The box follows the model also after a click has set it.
                        Binding {
                            tick.checked: panel.app.summarySelection.indexOf(rowItem.modelData.id) >= 0
                        }
                        ToolTipArea {
                            text: QueueText.selectTip
                            hovered: tick.hovered
                        }
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        UiText {
                            text: rowItem.modelData.cardName
                            size: 14
                            weight: Font.DemiBold
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                        }
                        UiText {
                            text: rowItem.modelData.detail
                            size: 12
                            color: Theme.p.text3
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    UiText {
                        text: rowItem.modelData.size
                        size: 14
                        mono: true
                        color: Theme.p.text2
                        elide: Text.ElideRight
                        Layout.preferredWidth: 78
                    }
                    UiText {
                        text: rowItem.modelData.time
                        size: 14
                        mono: true
                        color: Theme.p.text2
                        elide: Text.ElideRight
                        Layout.preferredWidth: 52
                    }
                    UiText {
                        id: status
                        objectName: "historyStatus"
                        text: rowItem.modelData.status
                        size: 13
                        color: Theme.p[rowItem.modelData.tone]
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        HoverHandler {
                            id: statusHover
                        }
                        ToolTipArea {
                            text: status.text
                            hovered: statusHover.hovered
                        }
                    }
                    IconButton {
                        objectName: "historyDismiss"
                        visible: rowItem.modelData.canDismiss === true
                        symbol: "xmark"
                        toolTip: QueueText.dismissTip
                        onClicked: panel.app.dismissHistoryEntry(rowItem.modelData.id)
                    }
                }
                Rectangle {
                    objectName: "historyRowLine"
                    visible: rowItem.index < panel.rows.length - 1
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.p.rowLine
                }
            }
        }
    }
}
