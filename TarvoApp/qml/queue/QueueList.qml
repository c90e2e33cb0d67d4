pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The Queue tab: the empty queue or the cards of the jobs in the column's order, then today's
// backups.
ScrollView {
    id: scroll
    required property var app
    objectName: "queueScroll"
    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        x: 28
        width: scroll.availableWidth - 56
        spacing: 18

        EmptyQueue {
            visible: (scroll.app.jobCount ?? 0) === 0
            app: scroll.app
            Layout.fillWidth: true
        }
        Repeater {
            model: scroll.app.jobs ?? null
            // The card sits in a row of the column's width: its own width follows its content
            // (chips that wrap), which the column must not read back.
            delegate: Item {
                id: row
                required property var model
                Layout.fillWidth: true
                implicitHeight: jobCard.implicitHeight
                JobCard {
                    id: jobCard
                    width: row.width
                    app: scroll.app
                    itemId: row.model.id
                    kind: row.model.kind
                    revision: row.model.revision
                }
            }
        }
        TodaySection {
            visible: (scroll.app.todayDay ?? {}).title !== undefined
            app: scroll.app
            day: scroll.app.todayDay ?? {}
            Layout.fillWidth: true
            Layout.topMargin: 4
        }
        Item {
            Layout.preferredHeight: 28 - 18
        }
    }
}
