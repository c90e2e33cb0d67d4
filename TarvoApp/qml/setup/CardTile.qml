import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// One card or folder to back up: its tick, what the system knows of it (facts, camera, history),
// and while ticked the folder name its backup gets, or the earlier folder it is added to.
Rectangle {
    id: tile
    objectName: "cardTile"
    required property var app
    required property string path
    required property string name
    required property bool ticked
    required property bool manual
    required property string detail
    required property string icon
    required property string tickTip
    required property string cameraLabel
    required property string clipFacts
    required property string historyText
    required property string historyColour
    required property string appendText
    required property bool appendChosen
    required property string appendLabel
    required property string appendIcon
    required property string appendFolderText
    required property string typedName
    required property string namePlaceholder
    required property string nameCaptionHint
    implicitHeight: content.implicitHeight + 28
    radius: 12
    color: tile.ticked ? Theme.p.raised : Theme.p.raisedAlt
    border.width: 1
    border.color: tile.ticked ? Theme.p.accentBorder : Theme.p.line
    Accessible.role: Accessible.Grouping
    Accessible.name: tile.name

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        spacing: 12

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            IconTile {
                symbol: tile.icon
                size: 38
                radius: 9
                iconSize: 18
                fg: tile.ticked ? Theme.p.accentText : Theme.p.text2
                bg: tile.ticked ? Theme.p.accentSoft : Theme.p.chip
                borderColor: "transparent"
                Layout.alignment: Qt.AlignTop
            }
            Item {
                objectName: "cardInfo"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                implicitHeight: info.implicitHeight
                // The whole column flips the tick, gaps included, as the check box does.
                MouseArea {
                    anchors.fill: parent
                    onClicked: tile.app.setTicked(tile.path, !tile.ticked)
                }
                ColumnLayout {
                    id: info
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 3
                    RowLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        UiText {
                            objectName: "cardTitle"
                            text: tile.name
                            size: 15
                            weight: Font.DemiBold
                            color: tile.ticked ? Theme.p.text : Theme.p.textSoft
                            elide: Text.ElideMiddle
                            Layout.preferredWidth: implicitWidth
                            Layout.minimumWidth: Math.min(implicitWidth, 60)
                        }
                        Rectangle {
                            objectName: "cameraLabel"
                            visible: tile.cameraLabel.length > 0
                            radius: 6
                            color: Theme.p.chip
                            implicitHeight: cameraText.implicitHeight + 4
                            implicitWidth: cameraText.implicitWidth + 16
                            // The camera label gives up width before the title does.
                            Layout.preferredWidth: implicitWidth
                            Layout.minimumWidth: 24
                            Accessible.role: Accessible.StaticText
                            Accessible.name: tile.cameraLabel
                            UiText {
                                id: cameraText
                                anchors.fill: parent
                                anchors.leftMargin: 8
                                anchors.rightMargin: 8
                                verticalAlignment: Text.AlignVCenter
                                text: tile.cameraLabel
                                size: 12
                                weight: Font.DemiBold
                                color: Theme.p.textSoft
                                elide: Text.ElideRight
                                Accessible.ignored: true
                            }
                        }
                        Item {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 0
                        }
                    }
                    UiText {
                        objectName: "cardDetail"
                        text: tile.detail
                        size: 13
                        color: Theme.p.text2
                        // A volume's facts wrap to two lines at most; a folder's path stays on one.
                        wrapMode: tile.manual ? Text.NoWrap : Text.Wrap
                        maximumLineCount: tile.manual ? 1 : 2
                        elide: tile.manual ? Text.ElideMiddle : Text.ElideRight
                        Layout.fillWidth: true
                    }
                    UiText {
                        objectName: "cardClipFacts"
                        visible: tile.manual && tile.clipFacts.length > 0
                        text: tile.clipFacts
                        size: 13
                        color: Theme.p.text2
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    TextEdit {
                        textFormat: TextEdit.PlainText
                        objectName: "cardHistory"
                        visible: tile.historyText.length > 0
                        text: tile.historyText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.family: Theme.textFont
                        font.pixelSize: 13
                        color: tile.historyColour === "success" ? Theme.p.success
                             : tile.historyColour === "warn" ? Theme.p.warn
                             : tile.historyColour === "dangerText" ? Theme.p.dangerText : Theme.p.text2
                        selectionColor: Theme.p.accentSoft
                        selectedTextColor: Theme.p.text
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
            TarvoButton {
                objectName: "appendButton"
                visible: tile.appendText.length > 0
                kind: tile.appendChosen ? "warnSoft" : "secondary"
                buttonHeight: 28
                symbol: tile.appendIcon
                symbolSize: 12
                text: tile.appendLabel
                labelSize: 12
                labelWeight: Font.DemiBold
                toolTip: tile.appendText
                // A toggle: a screen reader hears whether appending (or finishing) is chosen.
                Accessible.checkable: true
                Accessible.checked: tile.appendChosen
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 2
                onClicked: tile.app.setAppend(tile.path, !tile.appendChosen)
            }
            IconButton {
                objectName: "removeFolder"
                visible: tile.manual
                symbol: "xmark"
                toolTip: StepText.removeFolderTip
                Layout.alignment: Qt.AlignTop
                onClicked: tile.app.removeManualSource(tile.path)
            }
            TarvoCheckbox {
                id: tick
                objectName: "cardTick"
                checked: tile.ticked
                Accessible.name: StepText.tickName
                Accessible.description: tile.name
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 2
                onToggled: tile.app.setTicked(tile.path, checked)
                ToolTipArea {
                    text: tile.tickTip
                    hovered: tick.hovered
                }
            }
        }

        ColumnLayout {
            objectName: "appendFolderLines"
            visible: tile.ticked && tile.appendFolderText.length > 0
            spacing: 4
            Layout.fillWidth: true
            UiText {
                text: tile.appendFolderText
                size: 12
                mono: true
                color: Theme.p.textSoft
                // The folder the new files go into, whole: a cut would hide the card's own name.
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            UiText {
                visible: tile.appendText.length > 0
                text: tile.appendText
                size: 12
                color: Theme.p.text3
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }

        ColumnLayout {
            objectName: "nameRow"
            visible: tile.ticked && tile.appendFolderText.length === 0
            spacing: 6
            Layout.fillWidth: true
            RowLayout {
                objectName: "nameCaption"
                spacing: 0
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: StepText.folderNameCaption + tile.nameCaptionHint
                UiText {
                    text: StepText.folderNameCaption
                    size: 12
                    color: Theme.p.text2
                    Accessible.ignored: true
                }
                UiText {
                    text: tile.nameCaptionHint
                    size: 12
                    color: Theme.p.text3
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
            }
            TextField {
                objectName: "cardName"
                text: tile.typedName
                // Set only once the placeholder is plain (see below), so that it is never drawn
                // as markup, not even for its first frame.
                property bool placeholderPlain: false
                placeholderText: placeholderPlain ? tile.namePlaceholder : ""
                font.family: Theme.monoFont
                font.pixelSize: 13
                color: Theme.p.text
                placeholderTextColor: Theme.p.text3
                leftPadding: 10
                rightPadding: 10
                implicitHeight: 36
                Layout.fillWidth: true
                Accessible.name: StepText.folderNameCaption.trim()
                Accessible.description: tile.namePlaceholder
                background: Rectangle {
                    radius: 8
                    color: Theme.p.input
                    border.width: 1
                    border.color: Theme.p.lineInput
                }
                // Every edit is kept, the empty name included.
                onTextEdited: tile.app.setCardName(tile.path, text)
                // The placeholder is the card's own name, whatever it holds: the style draws it
                // with a text that would read tags as markup.
                Component.onCompleted: {
                    for (let i = 0; i < children.length; ++i)
                        if (children[i].textFormat !== undefined) children[i].textFormat = Text.PlainText
                    placeholderPlain = true
                }
            }
        }
    }
}
