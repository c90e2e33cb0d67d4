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
                Layout.alignment: Qt.AlignVCenter
                onClicked: item.app.setAfterCopy(item.entry.kind, !item.entry.on)
            }
            T.AbstractButton {
                id: link
                objectName: "link_" + item.entry.kind
                hoverEnabled: true
                padding: 0
                Layout.fillWidth: true
                implicitHeight: labelLine.implicitHeight
                Accessible.role: Accessible.Link
                Accessible.name: item.entry.label
                Accessible.description: item.entry.sectionTip
                onClicked: item.app.settingsSection = item.entry.section
                contentItem: null
                // The whole width of the link takes clicks, the space between its texts too.
                RowLayout {
                    id: labelLine
                    anchors.fill: parent
                    spacing: 12
                    UiText {
                        text: item.entry.label
                        Layout.preferredWidth: implicitWidth
                        Layout.minimumWidth: Math.min(implicitWidth, 120)
                        size: 14
                        color: item.entry.warn ? Theme.p.warn : Theme.p.text
                        elide: Text.ElideRight
                        Accessible.ignored: true
                    }
                    UiText {
                        objectName: "value_" + item.entry.kind
                        text: item.entry.value
                        size: 12
                        mono: item.entry.monoValue
                        color: Theme.p.text2
                        elide: Text.ElideMiddle
                        horizontalAlignment: Text.AlignRight
                        // The value takes the room the label leaves and shortens itself to it; a
                        // row too narrow for both would otherwise run past the box's edge.
                        Layout.fillWidth: true
                        Layout.minimumWidth: Math.min(implicitWidth, 60)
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
