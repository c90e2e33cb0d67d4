import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The frame of the main window: the settings screen while a section is chosen, otherwise the
// top bar over the setup and queue columns; and the application's messages as an alert.
Rectangle {
    id: root
    required property var app
    signal hardwareRequested()
    readonly property bool showingSettings: root.app.settingsSection.length > 0
    color: Theme.p.bg
    implicitWidth: 1360
    implicitHeight: 900

    Loader {
        anchors.fill: parent
        sourceComponent: root.showingSettings ? settingsScreen : workingScreen
    }

    Component {
        id: workingScreen
        ColumnLayout {
            spacing: 0
            TopBar {
                app: root.app
                Layout.fillWidth: true
                onHardwareRequested: root.hardwareRequested()
            }
            SplitView {
                id: split
                orientation: Qt.Horizontal
                Layout.fillWidth: true
                Layout.fillHeight: true
                handle: Rectangle {
                    implicitWidth: 1
                    color: Theme.p.line
                    Accessible.role: Accessible.Separator
                    // A wider grip than the drawn line.
                    containmentMask: Item {
                        x: -4
                        width: 9
                        height: split.height
                    }
                }
                SetupColumn {
                    objectName: "setupColumn"
                    app: root.app
                    SplitView.minimumWidth: 380
                    SplitView.preferredWidth: 400
                    SplitView.maximumWidth: 460
                }
                QueueColumn {
                    objectName: "queueColumn"
                    app: root.app
                    SplitView.minimumWidth: 520
                    SplitView.fillWidth: true
                }
            }
        }
    }

    Component {
        id: settingsScreen
        SettingsPage {
            app: root.app
        }
    }

    MessageAlert {
        app: root.app
        anchors.centerIn: parent
    }
}
