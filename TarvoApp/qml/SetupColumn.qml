import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The left column of the working screen: the cards, destinations and after-copy steps in one
// scrolling area, and the start bar below it, always in view.
Rectangle {
    id: column
    required property var app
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
                DestinationsStep {
                    app: column.app
                    compact: column.app.setupCompact
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                }
                AfterCopyStep {
                    app: column.app
                    compact: column.app.setupCompact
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
