import QtQuick
import QtQuick.Layouts
import Kestrix

// One tool of the decoders page: its state icon, name, purpose and path (shortened in the
// middle, the whole path in the tool tip), and the button that chooses its file.
Item {
    id: row
    required property string key
    required property string name
    required property string purpose
    required property bool found
    required property string pathLine
    required property string tip
    // Why the file chosen for this tool is not run, or empty.
    property string refused: ""
    required property string chooseText
    required property string chooseTip
    required property bool last
    signal choose()
    objectName: "tool_" + key
    implicitHeight: line.implicitHeight + 20
    Accessible.role: Accessible.ListItem
    Accessible.name: name

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12
        Icon {
            symbol: row.found ? "checkmark.circle.fill" : "xmark.circle"
            size: 15
            tint: row.found ? Theme.p.success : Theme.p.text3
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            RowLayout {
                spacing: 8
                UiText {
                    text: row.name
                    size: 14
                    weight: Font.DemiBold
                    color: Theme.p.text
                }
                UiText {
                    text: row.purpose
                    size: 12
                    color: Theme.p.text2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            UiText {
                id: path
                objectName: "toolPath_" + row.key
                text: row.pathLine
                size: 12
                mono: true
                color: Theme.p.text3
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
                Accessible.description: row.tip
                HoverHandler {
                    id: pathHover
                }
                ToolTipArea {
                    text: row.tip
                    hovered: pathHover.hovered
                }
            }
            UiText {
                objectName: "toolRefused_" + row.key
                visible: text.length > 0
                text: row.refused
                size: 12
                color: Theme.p.warn
                wrapMode: Text.WrapAnywhere
                Layout.fillWidth: true
            }
        }
        TarvoButton {
            objectName: "choose_" + row.key
            kind: "secondary"
            buttonHeight: 30
            text: row.chooseText
            toolTip: row.chooseTip
            Accessible.name: row.chooseText + " " + row.name
            onClicked: row.choose()
        }
    }
    Rectangle {
        visible: !row.last
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.p.lineSoft
    }
}
