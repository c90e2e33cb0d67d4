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
            // The face of the list's texts, to know the disks' whole widths before they are laid out.
            FontMetrics {
                id: monoMetrics
                font.family: Theme.monoFont
                font.pixelSize: 12
            }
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
                    // The path and each disk's name and state on one line while the path keeps a
                    // share of it beside every disk whole; a narrower row puts the disks on lines of
                    // their own below the path, so that no state is cut or runs out of the list.
                    GridLayout {
                        id: failedRow
                        required property var modelData
                        readonly property var rowDisks: failedRow.modelData.disks ?? []
                        // What the disks take whole, each in its column of at least 110, and the
                        // gaps before them.
                        readonly property real disksWidth: {
                            let w = 0;
                            for (const d of failedRow.rowDisks)
                                w += 12 + Math.max(110, Math.ceil(monoMetrics.advanceWidth(d.name ?? "")) + 7
                                                        + Math.ceil(monoMetrics.advanceWidth(d.state ?? "")));
                            return w;
                        }
                        readonly property bool oneLine:
                            failedColumn.width >= Math.min(failedPath.implicitWidth, 120) + failedRow.disksWidth
                        columns: failedRow.oneLine ? 1 + failedRow.rowDisks.length : 1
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
                            // Beside the disks, the path gives way first (cut in its middle) down to
                            // its share of the row; on a line of its own it is cut only where the
                            // line is shorter than the path.
                            Layout.preferredWidth: Math.min(implicitWidth, 120)
                            Layout.minimumWidth: Math.min(implicitWidth, 48)
                            Layout.alignment: Qt.AlignBaseline
                            HoverHandler {
                                id: failedHover
                            }
                            ToolTipArea {
                                text: failedPath.text
                                hovered: failedHover.hovered
                            }
                        }
                        Repeater {
                            model: failedRow.rowDisks
                            // The disk's name and its state side by side, both whole. Only a line too
                            // short for them cuts the name (its end kept); the state is never cut,
                            // and the name never runs into it.
                            RowLayout {
                                id: failedDisk
                                required property var modelData
                                readonly property string text: failedDisk.modelData.text
                                readonly property color tone: failedDisk.modelData.ok ? Theme.p.successText2 : Theme.p.dangerText2
                                objectName: "failedDisk"
                                spacing: 7
                                baselineOffset: diskName.y + diskName.baselineOffset
                                Layout.preferredWidth: Math.max(110, implicitWidth)
                                Layout.maximumWidth: Math.max(110, implicitWidth)
                                Layout.minimumWidth: Math.min(110, implicitWidth)
                                Layout.fillWidth: true
                                Layout.leftMargin: failedRow.oneLine ? 0 : 12
                                Layout.alignment: Qt.AlignBaseline
                                UiText {
                                    id: diskName
                                    objectName: "failedDiskName"
                                    text: failedDisk.modelData.name ?? ""
                                    size: 12
                                    mono: true
                                    color: failedDisk.tone
                                    elide: Text.ElideLeft
                                    // Its whole width while the line has it; it gives way only when
                                    // the line is narrower than the name and the state.
                                    Layout.preferredWidth: implicitWidth
                                    Layout.maximumWidth: implicitWidth
                                    Layout.minimumWidth: 0
                                    Layout.alignment: Qt.AlignBaseline
                                }
                                UiText {
                                    objectName: "failedDiskState"
                                    text: failedDisk.modelData.state ?? ""
                                    size: 12
                                    mono: true
                                    color: failedDisk.tone
                                    Layout.minimumWidth: implicitWidth
                                    Layout.alignment: Qt.AlignBaseline
                                }
                                // The room the line has beyond its texts stays after the state, which
                                // so follows its name.
                                Item {
                                    Layout.fillWidth: true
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
