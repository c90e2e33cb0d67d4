pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// The card of one "Verify backup" job: the folder it checks and its state; while it runs, a thin
// bar and the progress line; once it has ended, the result, the warnings of the result and a note
// on the report; at its foot the report, file manager and cancel buttons. Everything shown comes
// from the record (`app.verifyCard(itemId)`); its colours do not change with the result.
Rectangle {
    id: card
    objectName: "verifyCard"
    required property var state
    required property var app
    required property string itemId
    readonly property var warnings: card.state.warnings ?? []
    readonly property var files: card.state.files ?? []
    implicitHeight: content.implicitHeight + 36
    radius: 16
    color: Theme.p.bgHeader
    border.width: 1
    border.color: Theme.p.lineSoft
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
        spacing: 12

        RowLayout {
            spacing: 14
            Layout.fillWidth: true
            IconTile {
                symbol: "checkmark.shield"
                size: 40
                radius: 10
                iconSize: 19
                fg: Theme.p.accentText
                bg: Theme.p.accentSoft
                borderColor: "transparent"
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                UiText {
                    objectName: "verifyTitle"
                    text: card.state.title ?? ""
                    size: 16
                    weight: Font.DemiBold
                    // The card's name takes more lines before it is cut.
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                UiText {
                    id: pathText
                    objectName: "verifyPath"
                    text: card.state.path ?? ""
                    size: 12
                    mono: true
                    color: Theme.p.text3
                    // The folder verified, whole: a path cut in its middle may be another card's.
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    Layout.fillWidth: true
                    HoverHandler {
                        id: pathHover
                    }
                    ToolTipArea {
                        text: pathText.text
                        hovered: pathHover.hovered
                    }
                }
            }
            Pill {
                objectName: "verifyStatus"
                text: card.state.status ?? ""
                fg: Theme.p.textSoft
                bg: Theme.p.chip
            }
        }

        ColumnLayout {
            objectName: "verifyProgress"
            visible: card.state.running === true
            spacing: 8
            Layout.fillWidth: true
            ThinBar {
                objectName: "verifyBar"
                barHeight: 4
                segments: [{ fraction: card.state.fraction ?? 0, color: Theme.p.accentBar }]
                Layout.fillWidth: true
            }
            UiText {
                objectName: "verifyDetail"
                text: card.state.detail ?? ""
                size: 13
                color: Theme.p.text2
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        CardNote {
            objectName: "verifyResult"
            visible: (card.state.result ?? "").length > 0
            text: card.state.result ?? ""
            size: 14
            color: Theme.p[card.state.resultColour ?? "text2"]
            Layout.fillWidth: true
        }

        Rectangle {
            objectName: "verifyFiles"
            visible: card.files.length > 0
            radius: 10
            color: Theme.p.warnListBg
            border.width: 1
            border.color: Theme.p.warnListBorder
            implicitHeight: filesColumn.implicitHeight + 20
            Layout.fillWidth: true
            ColumnLayout {
                id: filesColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 10
                spacing: 8
                Repeater {
                    model: card.files
                    RowLayout {
                        id: fileRow
                        required property var modelData
                        spacing: 12
                        Layout.fillWidth: true
                        UiText {
                            id: filePath
                            objectName: "verifyFilePath"
                            text: fileRow.modelData.path
                            size: 12
                            mono: true
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignBaseline
                            HoverHandler {
                                id: fileHover
                            }
                            ToolTipArea {
                                text: filePath.text
                                hovered: fileHover.hovered
                            }
                        }
                        UiText {
                            objectName: "verifyFileProblem"
                            text: fileRow.modelData.problem
                            size: 12
                            mono: true
                            color: Theme.p.dangerText2
                            Layout.preferredWidth: Math.max(110, implicitWidth)
                            Layout.alignment: Qt.AlignBaseline
                        }
                    }
                }
                UiText {
                    objectName: "verifyMoreFiles"
                    visible: (card.state.moreFiles ?? "").length > 0
                    text: card.state.moreFiles ?? ""
                    size: 12
                    mono: true
                    color: Theme.p.text3
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }

        Repeater {
            model: card.warnings
            CardNote {
                required property string modelData
                objectName: "verifyWarning"
                text: modelData
                size: 13
                color: Theme.p.warn
                Layout.fillWidth: true
            }
        }

        CardNote {
            objectName: "verifyReportNote"
            visible: (card.state.reportNote ?? "").length > 0
            text: card.state.reportNote ?? ""
            size: 13
            color: Theme.p.warn
            Layout.fillWidth: true
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            TarvoButton {
                objectName: "verifyReportButton"
                visible: card.state.hasReport === true
                text: QueueCardText.verifyReport
                symbol: "doc.text"
                buttonHeight: 36
                onClicked: card.app.openVerifyItemReport(card.itemId)
            }
            TarvoButton {
                objectName: "verifyRevealButton"
                text: JobCardText.reveal
                symbol: "folder"
                buttonHeight: 36
                onClicked: card.app.revealVerifyItem(card.itemId)
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 8
            }
            TarvoButton {
                objectName: "verifyCancelButton"
                visible: card.state.canCancel === true
                kind: "danger"
                text: JobCardText.cancel
                buttonHeight: 36
                onClicked: card.app.cancelVerify(card.itemId)
            }
        }
    }
}
