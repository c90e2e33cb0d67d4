pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The card history of this computer, one group per day, newest first; each row can be ticked
// for the summary report.
ScrollView {
    id: scroll
    required property var app
    readonly property string message: QueueText.historyMessage(scroll.app.historyLoaded,
                                                                scroll.app.historyDayList.length)
    contentWidth: availableWidth
    clip: true
    Accessible.role: Accessible.Pane

    ColumnLayout {
        x: 28
        width: scroll.availableWidth - 56
        spacing: 22

        UiText {
            objectName: "historyMessage"
            visible: scroll.message.length > 0
            text: scroll.message
            size: 14
            color: Theme.p.text2
        }
        Repeater {
            model: scroll.app.historyDayList
            delegate: ColumnLayout {
                id: group
                required property var modelData
                spacing: 10
                Layout.fillWidth: true
                Accessible.role: Accessible.Grouping
                Accessible.name: group.modelData.title

                StepTitle {
                    title: group.modelData.title
                    Layout.fillWidth: true
                    UiText {
                        text: group.modelData.summary
                        size: 13
                        color: Theme.p.text3
                    }
                }
                HistoryRows {
                    app: scroll.app
                    rows: group.modelData.rows
                    Layout.fillWidth: true
                }
            }
        }
        Item {
            Layout.preferredHeight: 28 - 22
        }
    }
}
