pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// A backup that is finished and needs nothing more: the verdict with its chips and the eject
// button, the summary figures, the clip thumbnails, and the report, folder and proxy buttons.
Rectangle {
    id: card
    objectName: "doneCard"
    required property var state
    required property var actions

    readonly property var summary: card.state.summary ?? []
    readonly property var thumbs: card.state.thumbs ?? []
    readonly property int moreThumbs: card.state.moreThumbs ?? 0

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    radius: 16
    color: Theme.p.successBg
    border.width: 1
    border.color: Theme.p.successBorder
    Accessible.role: Accessible.Grouping
    Accessible.name: card.state.title

    component Divider: Rectangle {
        objectName: "doneDivider"
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.p.successLine
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        // The verdict.
        RowLayout {
            objectName: "doneHeader"
            spacing: 18
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 22
            Layout.bottomMargin: 22
            IconTile {
                symbol: "checkmark.shield"
                size: 52
                radius: 14
                iconSize: 24
                // Beside the title's first line, however many lines the text and chips below take.
                Layout.alignment: Qt.AlignTop
                fg: Theme.p.onSuccess
                bg: Theme.p.successFill
                borderColor: "transparent"
            }
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                UiText {
                    objectName: "doneTitle"
                    text: card.state.title
                    size: 20
                    weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                UiText {
                    objectName: "doneText"
                    text: card.state.text
                    size: 14
                    color: Theme.p.successText2
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                VerdictChips {
                    state: card.state
                    Layout.topMargin: 4
                }
            }
            Item {
                implicitWidth: 12
                implicitHeight: 1
            }
            RowLayout {
                objectName: "ejectedLabel"
                visible: card.state.ejected === true
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: JobCardText.cardEjected
                Icon {
                    symbol: "eject.fill"
                    size: 14
                    tint: Theme.p.success
                }
                UiText {
                    text: JobCardText.cardEjected
                    size: 14
                    weight: Font.Medium
                    color: Theme.p.success
                    Accessible.ignored: true
                }
            }
            TarvoButton {
                objectName: "ejectButton"
                visible: card.state.ejected !== true && card.state.showEject === true
                enabled: card.state.ejecting !== true
                text: JobCardText.ejectTitle(card.state.ejecting === true)
                symbol: "eject"
                kind: "success"
                buttonHeight: 44
                Layout.minimumWidth: implicitWidth
                onClicked: card.actions.eject()
            }
        }

        Divider {
            visible: card.summary.length > 0
        }
        // The figures of the job, sharing the width.
        RowLayout {
            objectName: "summaryRow"
            visible: card.summary.length > 0
            spacing: 12
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 18
            Layout.bottomMargin: 18
            // By count, so that a new record of the same shape keeps the cells.
            Repeater {
                model: card.summary.length
                ColumnLayout {
                    id: cell
                    required property int index
                    readonly property var field: card.summary[cell.index] ?? ({})
                    objectName: "summaryCell"
                    spacing: 2
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    UiText {
                        text: cell.field.label ?? ""
                        size: 12
                        color: Theme.p.successLabel
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    UiText {
                        text: cell.field.value ?? ""
                        size: 18
                        weight: Font.DemiBold
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
            }
        }

        Divider {}

        // The foot: thumbnails, then the buttons and the folder's path.
        ColumnLayout {
            spacing: 14
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 18
            Layout.bottomMargin: 18
            // Tiles of one width side by side, never fewer than six, each 16:9. Their width comes
            // from the card's, which is given from outside, not from the width this layout hands
            // the strip: a height that follows the layout's own answer needs a second pass, and
            // a pass missed left the buttons below drawn over the thumbnails.
            Item {
                id: strip
                objectName: "thumbStrip"
                visible: card.thumbs.length > 0
                Layout.fillWidth: true
                readonly property real across: Math.max(0, card.width - 48)
                readonly property int empties: JobCardText.emptyThumbTiles(card.thumbs.length, card.moreThumbs)
                readonly property int tiles: card.thumbs.length + (card.moreThumbs > 0 ? 1 : 0) + strip.empties
                readonly property real tileWidth: Math.max(0, (strip.across - 8 * (strip.tiles - 1)) / Math.max(1, strip.tiles))
                readonly property real tileHeight: strip.tileWidth * 9 / 16
                implicitHeight: strip.tileHeight
                Layout.preferredHeight: strip.tileHeight
                Row {
                    spacing: 8
                    Repeater {
                        model: card.thumbs.length
                        Rectangle {
                            id: tile
                            required property int index
                            readonly property var thumb: card.thumbs[tile.index] ?? ({})
                            objectName: "thumbTile"
                            width: strip.tileWidth
                            height: strip.tileHeight
                            radius: 6
                            color: Theme.p.thumbBg
                            clip: true
                            Accessible.role: Accessible.Graphic
                            Accessible.name: (tile.thumb.clip ?? "")
                            ThumbImage {
                                objectName: "thumbImage"
                                anchors.fill: parent
                                radius: tile.radius
                                image: tile.thumb.image
                            }
                            Rectangle {
                                anchors.left: parent.left
                                anchors.bottom: parent.bottom
                                anchors.margins: 5
                                width: Math.min(caption.implicitWidth + 8, tile.width - 10)
                                height: caption.implicitHeight + 2
                                color: Theme.p.shade
                                UiText {
                                    id: caption
                                    objectName: "thumbCaption"
                                    anchors.fill: parent
                                    anchors.leftMargin: 4
                                    anchors.rightMargin: 4
                                    anchors.topMargin: 1
                                    text: (tile.thumb.clip ?? "")
                                    size: 10
                                    mono: true
                                    color: "white"
                                    elide: Text.ElideRight
                                    Accessible.ignored: true
                                }
                            }
                        }
                    }
                    Rectangle {
                        objectName: "moreTile"
                        visible: card.moreThumbs > 0
                        width: strip.tileWidth
                        height: strip.tileHeight
                        radius: 6
                        color: Theme.p.successBtnBg
                        border.width: 1
                        border.color: Theme.p.successBtnBorder
                        UiText {
                            anchors.centerIn: parent
                            text: JobCardText.moreThumbsText(card.moreThumbs)
                            size: 12
                            color: Theme.p.successText2
                        }
                    }
                    Repeater {
                        model: strip.empties
                        Item {
                            objectName: "emptyTile"
                            width: strip.tileWidth
                            height: strip.tileHeight
                        }
                    }
                }
            }
            CardButtons {
                state: card.state
                actions: card.actions
                tone: "success"
                Layout.fillWidth: true
            }
        }
    }
}
