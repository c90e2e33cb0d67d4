import QtQuick
import QtQuick.Layouts
import Kestrix

// A door to the hardware window: when the machine's ports and disks were last checked, with
// how many warnings, and the button that opens the window.
ColumnLayout {
    id: root
    required property var app
    readonly property var form: root.app.settingsForm
    signal hardwareRequested()
    spacing: 26

    SectionHeading {
        title: root.form.texts.hardwareTitle
        subtitle: root.form.texts.hardwareSubtitle
        Layout.fillWidth: true
    }
    FormRow {
        label: root.form.texts.lastCheckRow
        Layout.fillWidth: true
        UiText {
            objectName: "lastCheck"
            width: parent.width
            text: root.form.hardwareSummary
            size: 14
            color: Theme.p.text
            wrapMode: Text.WordWrap
        }
    }
    FormRow {
        label: root.form.texts.portsRow
        Layout.fillWidth: true
        ColumnLayout {
            width: parent.width
            spacing: 10
            TarvoButton {
                objectName: "checkPortsButton"
                kind: "secondary"
                text: root.form.texts.checkPorts
                onClicked: root.hardwareRequested()
            }
            SettingsHelp {
                text: root.form.texts.portsHelp
            }
        }
    }
}
