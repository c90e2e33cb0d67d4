pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// The card of a backup that ended without the all-clear: a problem after the copy, a job that
// failed before it had a report, or a cancelled one. It says what happened in the colours of its
// kind, lists the failed files with their state on each disk and the clips whose content check
// found a defect, and ends with the report buttons. Everything comes from the record; the only
// button of its own confirms the flagged content.
Rectangle {
    id: card
    objectName: "problemCard"
    required property var state
    required property var actions
    readonly property var look: QueueCardText.problemCard(card.state)
    readonly property var failedRows: card.state.failed ?? []
    readonly property var defectTexts: card.state.defects ?? []
    implicitHeight: content.implicitHeight + 36
    radius: 16
    color: Theme.p[card.look.bg]
    border.width: 1
    border.color: Theme.p[card.look.border]
    Accessible.role: Accessible.Grouping
    Accessible.name: card.state.title ?? ""

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 22
        anchors.rightMargin: 22
        anchors.topMargin: 18
        spacing: 14

        // The headline: the icon beside the title's first line, and below the title the text and
        // the chips. Placed by hand and by a Column, not by nested layouts: the text's height
        // follows its width, which is known only once the card has one (a card made with the
        // list, on its first drawing or when the Queue tab opens again, starts at no width and
        // wraps word by word); a Column places the chips below the text at every height it
        // takes, where a layout inside a layout kept the chips where the first wrapping left them.
        Item {
            id: head
            objectName: "problemHead"
            Layout.fillWidth: true
            implicitHeight: Math.max(icon.height, headText.implicitHeight)
            IconTile {
                id: icon
                objectName: "problemIcon"
                anchors.left: parent.left
                anchors.top: parent.top
                symbol: card.look.icon
                size: 40
                radius: 11
                iconSize: 19
                fg: Theme.p[card.look.onFill]
                bg: Theme.p[card.look.fill]
                borderColor: "transparent"
            }
            Column {
                id: headText
                anchors.left: icon.right
                anchors.leftMargin: 14
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.top: parent.top
                spacing: 3
                UiText {
                    objectName: "problemTitle"
                    width: headText.width
                    text: card.state.title ?? ""
                    size: 16
                    weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                CardNote {
                    objectName: "problemText"
                    width: headText.width
                    text: card.state.text ?? ""
                    size: 14
                    color: Theme.p[card.look.text2]
                }
                // The chips, 4 below the text (on top of the column's spacing).
                Item {
                    visible: card.look.chips
                    width: headText.width
                    height: chips.height + 4
                    VerdictChips {
                        id: chips
                        objectName: "problemChips"
                        y: 4
                        visible: card.look.chips
                        state: card.state
                    }
                }
            }
        }

        Rectangle {
            objectName: "failedList"
            visible: card.look.failed
            radius: 10
            color: Theme.p.warnListBg
            border.width: 1
            border.color: Theme.p.warnListBorder
            implicitHeight: failedColumn.implicitHeight + 20
            Layout.fillWidth: true
            ColumnLayout {
                id: failedColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 10
                spacing: 8
                Repeater {
                    model: card.failedRows
                    // A failed file: its path, then each disk's name and state. The disks' names
                    // are read whole: beside the path while the row holds them all (the path gives
                    // way first, cut in its middle), on a line of their own below it when it does
                    // not, where they wrap; a name is cut (its end kept) only when one disk's
                    // name and state do not fit the card's whole width.
                    GridLayout {
                        id: failedRow
                        required property var modelData
                        // Every disk at its whole width on one line.
                        readonly property real disksWidth: {
                            let w = 0;
                            for (let i = 0; i < diskRepeater.count; ++i) {
                                const item = diskRepeater.itemAt(i);
                                if (item) w += item.implicitWidth + (i > 0 ? disksFlow.spacing : 0);
                            }
                            return w;
                        }
                        readonly property bool disksBelow: failedRow.width < failedRow.disksWidth + failedRow.columnSpacing
                                                           + Math.min(failedPath.implicitWidth, 120)
                        columns: failedRow.disksBelow ? 1 : 2
                        columnSpacing: 12
                        rowSpacing: 4
                        Layout.fillWidth: true
                        UiText {
                            id: failedPath
                            objectName: "failedPath"
                            text: failedRow.modelData.path
                            size: 12
                            mono: true
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.alignment: Qt.AlignTop
                            HoverHandler {
                                id: failedHover
                            }
                            ToolTipArea {
                                text: failedPath.text
                                hovered: failedHover.hovered
                            }
                        }
                        Flow {
                            id: disksFlow
                            spacing: 12
                            Layout.fillWidth: failedRow.disksBelow
                            Layout.preferredWidth: failedRow.disksBelow ? -1 : failedRow.disksWidth
                            Layout.minimumWidth: failedRow.disksBelow ? 0 : failedRow.disksWidth
                            Layout.alignment: Qt.AlignTop
                            Repeater {
                                id: diskRepeater
                                model: failedRow.modelData.disks
                                // The disk's name and its state side by side; the state is always
                                // there in full. Short texts take 110, so the columns line up.
                                Item {
                                    id: failedDisk
                                    required property var modelData
                                    readonly property string text: failedDisk.modelData.text
                                    readonly property color tone: failedDisk.modelData.ok ? Theme.p.successText2 : Theme.p.dangerText2
                                    objectName: "failedDisk"
                                    // Its whole width; less only when the card is narrower.
                                    implicitWidth: Math.max(110, diskName.implicitWidth + diskLine.spacing + diskState.implicitWidth)
                                    implicitHeight: diskLine.implicitHeight
                                    width: Math.min(failedDisk.implicitWidth, Math.max(0, disksFlow.width))
                                    height: failedDisk.implicitHeight
                                    RowLayout {
                                        id: diskLine
                                        anchors.fill: parent
                                        spacing: 7
                                        UiText {
                                            id: diskName
                                            objectName: "failedDiskName"
                                            text: failedDisk.modelData.name ?? ""
                                            size: 12
                                            mono: true
                                            color: failedDisk.tone
                                            elide: Text.ElideLeft
                                            Layout.fillWidth: true
                                            Layout.minimumWidth: 0
                                            Layout.maximumWidth: implicitWidth
                                            Layout.alignment: Qt.AlignBaseline
                                        }
                                        UiText {
                                            id: diskState
                                            objectName: "failedDiskState"
                                            text: failedDisk.modelData.state ?? ""
                                            size: 12
                                            mono: true
                                            color: failedDisk.tone
                                            Layout.alignment: Qt.AlignBaseline
                                        }
                                        // The room the disk has beyond its texts stays after the
                                        // state, which so follows its name.
                                        Item {
                                            Layout.fillWidth: true
                                        }
                                    }
                                    HoverHandler {
                                        id: diskHover
                                    }
                                    ToolTipArea {
                                        text: failedDisk.text
                                        hovered: diskHover.hovered
                                    }
                                }
                            }
                        }
                    }
                }
                UiText {
                    objectName: "moreFailed"
                    visible: card.look.moreFailed
                    text: card.state.moreFailed ?? ""
                    size: 12
                    mono: true
                    color: Theme.p.text3
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }

        Rectangle {
            objectName: "defectList"
            visible: card.look.defects
            radius: 10
            color: Theme.p.warnListBg
            implicitHeight: defectColumn.implicitHeight + 20
            Layout.fillWidth: true
            ColumnLayout {
                id: defectColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 10
                spacing: 8
                Repeater {
                    model: card.defectTexts
                    CardNote {
                        required property string modelData
                        objectName: "defect"
                        text: modelData
                        size: 13
                        maxLines: 2
                        Layout.fillWidth: true
                        Layout.preferredHeight: shownHeight
                    }
                }
                TarvoButton {
                    objectName: "confirmContent"
                    visible: card.look.confirm
                    kind: "secondary"
                    buttonHeight: 32
                    text: QueueCardText.confirmContent
                    toolTip: QueueCardText.confirmContentTip
                    onClicked: card.actions.confirmContent()
                }
            }
        }

        UiText {
            objectName: "problemSummary"
            visible: card.look.summary
            text: card.look.summaryLine
            size: 12
            color: Theme.p.text3
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        CardButtons {
            objectName: "problemButtons"
            visible: card.look.buttons
            state: card.state
            actions: card.actions
            tone: "neutral"
            Layout.fillWidth: true
        }
    }
}
