import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Kestrix

// One after-copy setting: the mark that switches it, the label and value that open its settings
// page, and the warning line while the row warns. Everything shown is one of the model's rows.
Item {
    id: item
    required property var app
    required property var entry
    required property bool last
    objectName: "afterCopyRow_" + entry.kind
    implicitHeight: content.implicitHeight + 22

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 11
        spacing: 6

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            AfterCopyMark {
                objectName: "mark_" + item.entry.kind
                on: item.entry.on
                enabled: item.entry.markEnabled
                toolTip: item.entry.markTip
                Accessible.name: item.entry.label
                // Beside the label's line, also when the value has gone under it.
                Layout.alignment: Qt.AlignTop
                onClicked: item.app.setAfterCopy(item.entry.kind, !item.entry.on)
            }
            T.AbstractButton {
                id: link
                objectName: "link_" + item.entry.kind
                hoverEnabled: true
                padding: 0
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                implicitHeight: texts.implicitHeight
                Accessible.role: Accessible.Link
                Accessible.name: item.entry.label
                Accessible.description: item.entry.sectionTip
                onClicked: item.app.settingsSection = item.entry.section
                contentItem: null
                // The value stands at the right of the label while both fit on one line; when they
                // do not, it goes on its own line under the label and wraps there, so that neither
                // text is ever cut. The whole rectangle takes clicks, the space between the texts too.
                Item {
                    id: texts
                    readonly property bool stacked: labelText.implicitWidth + 12 + valueText.implicitWidth > width
                    // The first line is at least as high as the mark, so both share one centre.
                    readonly property real lineHeight: Math.max(20, labelText.height, stacked ? 0 : valueText.height)
                    anchors.fill: parent
                    implicitHeight: stacked ? lineHeight + 2 + valueText.height : lineHeight
                    UiText {
                        id: labelText
                        objectName: "label_" + item.entry.kind
                        text: item.entry.label
                        width: Math.min(implicitWidth, texts.width)
                        y: (texts.lineHeight - height) / 2
                        size: 14
                        color: item.entry.warn ? Theme.p.warn : Theme.p.text
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                    UiText {
                        id: valueText
                        objectName: "value_" + item.entry.kind
                        text: item.entry.value
                        width: Math.min(implicitWidth, texts.width)
                        x: texts.stacked ? 0 : texts.width - width
                        y: texts.stacked ? texts.lineHeight + 2 : (texts.lineHeight - height) / 2
                        size: 12
                        mono: item.entry.monoValue
                        color: Theme.p.text2
                        wrapMode: Text.Wrap
                    }
                }
                ToolTipArea {
                    text: item.entry.sectionTip
                    hovered: link.hovered
                }
                FocusRing {
                    shown: link.visualFocus
                    cornerRadius: 4
                }
            }
        }
        UiText {
            objectName: "warnLine_" + item.entry.kind
            visible: text.length > 0
            text: item.entry.warnLine
            size: 12
            color: Theme.p.warn
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Layout.leftMargin: 32
        }
    }
    Rectangle {
        visible: !item.last
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.p.lineSoft
    }
}
