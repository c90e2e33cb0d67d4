import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// One card or folder to back up: its tick, name and facts, what the card history knows of it,
// the card folder name and, when offered, the choice to add to the earlier backup.
Rectangle {
    id: tile
    required property var app
    required property string path
    required property string name
    required property bool ticked
    required property bool manual
    required property string detail
    required property string historyText
    required property string historyTone
    required property string appendText
    required property bool appendChosen
    required property string typedName
    required property string namePlaceholder
    required property string nameHint
    implicitHeight: content.implicitHeight + 24
    radius: 12
    color: tile.ticked ? Theme.p.accentSoft2 : Theme.p.raised
    border.width: 1
    border.color: tile.ticked ? Theme.p.accentBorder : Theme.p.line
    Accessible.role: Accessible.Grouping
    Accessible.name: tile.name

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 8

        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            TarvoCheckbox {
                objectName: "cardTick"
                checked: tile.ticked
                Accessible.name: tile.name
                onToggled: tile.app.setTicked(tile.path, checked)
            }
            IconTile {
                symbol: tile.manual ? "folder" : "sdcard"
                size: 32
                radius: 8
                iconSize: 15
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
                    text: tile.detail
                    size: 12
                    mono: true
                    color: Theme.p.text2
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
            }
            IconButton {
                visible: tile.manual
                symbol: "xmark"
                toolTip: StepText.removeFolderTip
                onClicked: tile.app.removeManualSource(tile.path)
            }
        }
        UiText {
            visible: text.length > 0
            text: tile.historyText
            size: 12
            color: tile.historyTone === "ok" ? Theme.p.success
                 : tile.historyTone === "warning" ? Theme.p.warn
                 : tile.historyTone === "error" ? Theme.p.dangerText : Theme.p.text2
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        TextField {
            objectName: "cardName"
            visible: tile.ticked
            text: tile.typedName
            placeholderText: tile.namePlaceholder
            font.family: Theme.monoFont
            font.pixelSize: 13
            color: Theme.p.text
            placeholderTextColor: Theme.p.text3
            Layout.fillWidth: true
            Accessible.name: tile.namePlaceholder
            background: Rectangle {
                radius: 8
                color: Theme.p.input
                border.width: 1
                border.color: Theme.p.lineInput
            }
            onEditingFinished: tile.app.setCardName(tile.path, text)
        }
        UiText {
            visible: tile.ticked && text.length > 0
            text: tile.nameHint
            size: 12
            color: Theme.p.text3
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        TarvoCheckbox {
            visible: tile.appendText.length > 0
            text: tile.appendText
            checked: tile.appendChosen
            onToggled: tile.app.setAppend(tile.path, checked)
        }
    }
}
