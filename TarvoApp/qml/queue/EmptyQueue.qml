import QtQuick
import QtQuick.Layouts
import Kestrix

// What the queue shows while it holds nothing: the steps a backup will take with the current
// settings, and a title and sentence that say how to start or what is ready.
Rectangle {
    id: box
    required property var app
    readonly property var info: box.app.emptyQueue ?? ({})
    objectName: "emptyQueue"
    radius: 16
    color: Theme.p.bgHeader
    border.width: 1
    border.color: Theme.p.lineSoft
    implicitHeight: content.implicitHeight + 88
    Accessible.role: Accessible.Grouping

    ColumnLayout {
        id: content
        x: 32
        y: 44
        width: box.width - 64
        spacing: 26

        Item {
            Layout.fillWidth: true
            implicitHeight: wide.visible ? wide.implicitHeight : compact.implicitHeight
            EmptyQueueFlow {
                id: wide
                objectName: "flowWide"
                steps: box.info.steps ?? []
                gap: 10
                connector: 34
                columnWidth: 92
                visible: naturalWidth <= parent.width
                anchors.horizontalCenter: parent.horizontalCenter
            }
            EmptyQueueFlow {
                id: compact
                objectName: "flowCompact"
                steps: box.info.steps ?? []
                gap: 5
                connector: 6
                columnWidth: 64
                visible: !wide.visible
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            UiText {
                objectName: "emptyQueueTitle"
                text: box.info.title ?? ""
                size: 18
                weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                // A long card name in a narrow column goes on a second line: cut, the title
                // would lose the number of disks.
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            UiText {
                objectName: "emptyQueueSentence"
                text: box.info.sentence ?? ""
                size: 14
                color: Theme.p.text2
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                lineHeightMode: Text.FixedHeight
                lineHeight: Math.ceil(fontInfo.pixelSize * 1.21) + 3
                Layout.fillWidth: true
                Layout.maximumWidth: 460
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }
}
