pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// The strip under the setup column's steps: what is about to be backed up, the destinations'
// space problems, why starting is not possible, and the start button. Every text is the model's.
Rectangle {
    id: bar
    required property var app
    color: Theme.p.panel
    implicitHeight: column.implicitHeight + 16 + 20
    Accessible.role: Accessible.Grouping

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: Theme.p.line
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 22
        anchors.rightMargin: 22
        anchors.topMargin: 16
        spacing: 12

        // The counts, the size right after them, and the estimate at the trailing edge. Each
        // position is a binding on the texts' own widths, so it follows every change of a text
        // (the model fills right after the window opens when cards are already in the readers); a
        // row layout handed the counts a width of 0 then and drew the size over them.
        Item {
            id: summary
            objectName: "startSummary"
            Layout.fillWidth: true
            implicitHeight: Math.max(counts.implicitHeight, size.visible ? size.implicitHeight : 0,
                                     estimate.visible ? estimate.implicitHeight : 0)
            UiText {
                id: counts
                objectName: "startCounts"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: implicitWidth
                text: bar.app.startCounts
                size: 13
                weight: Font.DemiBold
                color: bar.app.selectedCount > 0 ? Theme.p.text : Theme.p.text2
            }
            UiText {
                id: size
                objectName: "startSize"
                visible: text.length > 0
                anchors.left: counts.right
                anchors.verticalCenter: parent.verticalCenter
                width: implicitWidth
                text: bar.app.startSize
                size: 13
                color: Theme.p.text2
            }
            UiText {
                id: estimate
                objectName: "startEstimate"
                visible: text.length > 0 && bar.app.selectedCount > 0
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                // One line, cut when the row is too narrow; never over the counts and size.
                width: Math.max(0, Math.min(implicitWidth, 200,
                                            summary.width - counts.width - (size.visible ? size.width : 0) - 8))
                text: bar.app.startEstimateText
                size: 13
                color: Theme.p.text2
                elide: Text.ElideRight
            }
        }

        Repeater {
            model: bar.app.spaceProblems
            UiText {
                required property var modelData
                text: modelData.text
                size: 12
                color: modelData.blocking ? Theme.p.dangerText : Theme.p.warn
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }

        UiText {
            objectName: "startMessage"
            visible: text.length > 0
            text: bar.app.startMessage
            size: 12
            color: bar.app.startMessageIsProblem ? Theme.p.dangerText : Theme.p.text2
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        TarvoButton {
            id: startButton
            objectName: "startButton"
            kind: "primary"
            buttonHeight: 48
            fullWidth: true
            symbol: "play.fill"
            symbolSize: 12
            text: bar.app.startButtonTitle
            enabled: bar.app.canStart
            hint: bar.app.startHint
            onClicked: bar.app.start()
        }
    }
}
