import QtQuick
import Kestrix

// The frame of the main window: the settings screen while a section is chosen, otherwise the
// working screen (top bar over the two columns); and the application's messages as an alert.
// Only the screen shown exists: the other is not hidden but gone.
Rectangle {
    id: root
    required property var app
    signal hardwareRequested()
    readonly property bool showingSettings: root.app.settingsSection.length > 0
    color: Theme.p.bg
    implicitWidth: 1360
    implicitHeight: 900

    Loader {
        id: screen
        anchors.fill: parent
        sourceComponent: root.showingSettings ? settingsScreen : workingScreen
    }
    Binding {
        target: screen.item
        property: "app"
        value: root.app
        when: screen.item !== null
    }
    Connections {
        target: screen.item
        ignoreUnknownSignals: true
        function onHardwareRequested() {
            root.hardwareRequested();
        }
    }

    Component {
        id: workingScreen
        WorkingScreen {}
    }
    Component {
        id: settingsScreen
        SettingsPage {}
    }

    MessageAlert {
        app: root.app
        anchors.centerIn: parent
    }
}
