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

            // The steps sit 22 below the top and end 16 above the start bar. The space above the
            // first step and below the last is the steps' own margin: a spacer item cannot give
            // less than the stack's spacing, since a layout reads a negative height as none.
            ColumnLayout {
                objectName: "setupSteps"
                width: scroll.availableWidth
                spacing: 26
                CardsStep {
                    objectName: "cardsStep"
                    app: column.app
                    Layout.fillWidth: true
                    Layout.topMargin: 22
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
                    Layout.bottomMargin: 16
                }
            }
        }

        StartBar {
            app: column.app
            Layout.fillWidth: true
        }
    }
}
