import QtQuick
import QtQuick.Layouts
import Kestrix

// Today's backups at the end of the queue: the day's title and summary, the summary-report link
// while cards are ticked or a report is being made, the day-report link, and the day's rows.
ColumnLayout {
    id: section
    required property var app
    required property var day
    readonly property bool summaryShown: section.app.summarySelection.length > 0 || section.app.makingSummary
    spacing: 10
    Accessible.role: Accessible.Grouping
    Accessible.name: section.day.title ?? ""

    StepTitle {
        title: section.day.title ?? ""
        Layout.fillWidth: true
        RowLayout {
            spacing: 14
            UiText {
                objectName: "todaySummary"
                text: section.day.summary ?? ""
                size: 13
                color: Theme.p.text3
                Layout.alignment: Qt.AlignVCenter
            }
            LinkButton {
                objectName: "todaySummaryReport"
                visible: section.summaryShown
                enabled: !section.app.makingSummary
                opacity: enabled ? 1 : 0.5
                text: section.app.summaryButtonText
                onClicked: section.app.makeSummaryReport()
            }
            LinkButton {
                objectName: "todayDayReport"
                text: QueueText.dayReport
                onClicked: section.app.dayReportOnRequest()
            }
        }
    }
    HistoryRows {
        app: section.app
        rows: section.day.rows ?? []
        Layout.fillWidth: true
    }
}
