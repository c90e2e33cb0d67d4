import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The left column of the working screen: the cards, destinations and after-copy steps in one
// scrolling area, and the start bar below it, always in view.
Rectangle {
    id: column
    required property var app
    // Steps 2 and 3 shrink while no card is on offer and the queue holds jobs (the model's rule).
    readonly property bool compact: column.app.setupCompact ?? false
    color: Theme.p.panel
    Accessible.role: Accessible.Pane

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            id: scroll
            objectName: "setupScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 26
                Item {
                    Layout.preferredHeight: 22 - 26
                }
                CardsStep {
                    app: column.app
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                }
                DestinationsStep {
                    app: column.app
                    compact: column.compact
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                }
                AfterCopyStep {
                    app: column.app
                    compact: column.compact
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                }
                Item {
                    Layout.preferredHeight: 16 - 26
                }
            }
        }

        StartBar {
            app: column.app
            Layout.fillWidth: true
        }
    }
}
