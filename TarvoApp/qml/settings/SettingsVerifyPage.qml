import QtQuick
import QtQuick.Layouts
import Kestrix

// Whether every copy is read back, which destination is verified during the proxy render, and
// the check of an earlier backup without its card.
ColumnLayout {
    id: root
    required property var app
    readonly property var form: root.app.settingsForm
    spacing: 26

    SectionHeading {
        objectName: "verifyHeading"
        title: root.form.texts.verifyTitle
        subtitle: root.form.texts.verifySubtitle
        hasSwitch: true
        isOn: root.form.verify
        Layout.fillWidth: true
        onToggled: on => root.form.verify = on
    }
    FormRow {
        label: root.form.texts.checksumRow
        Layout.fillWidth: true
        UiText {
            text: root.form.texts.checksum
            size: 13
            mono: true
            color: Theme.p.textSoft
        }
    }
    Notice {
        objectName: "verifyOffWarning"
        visible: root.form.verifyOffWarning.length > 0
        kind: "warn"
        text: root.form.verifyOffWarning
        Layout.fillWidth: true
    }
    FormRow {
        label: root.form.texts.duringProxiesRow
        Layout.fillWidth: true
        ColumnLayout {
            width: parent.width
            spacing: 10
            SettingsCheck {
                objectName: "verifyInProxy"
                text: root.form.texts.verifyInProxy
                value: root.form.verifyInProxy
                onChangedTo: on => root.form.verifyInProxy = on
            }
            SettingsHelp {
                text: root.form.texts.verifyInProxyHelp
            }
        }
    }
    FormRow {
        label: root.form.texts.primaryRow
        Layout.fillWidth: true
        Segmented {
            objectName: "primaryPicker"
            width: Math.min(implicitWidth, parent.width)
            enabled: root.form.verifyInProxy
            opacity: enabled ? 1 : 0.5
            options: root.form.primaryOptions
            labels: root.form.primaryLabels
            selection: root.form.verifyPrimary
            Accessible.name: root.form.texts.primaryRow
            onPicked: option => root.form.verifyPrimary = option
        }
    }
    FormRow {
        label: root.form.texts.verifyBackupRow
        Layout.fillWidth: true
        ColumnLayout {
            width: parent.width
            spacing: 10
            SettingsHelp {
                text: root.form.texts.verifyBackupHelp
            }
            Flow {
                spacing: 18
                Layout.fillWidth: true
                TarvoButton {
                    objectName: "verifyBackupButton"
                    kind: "secondary"
                    text: root.form.texts.verifyBackupButton
                    onClicked: root.app.verifyBackup()
                }
                SettingsCheck {
                    objectName: "saveVerifyReport"
                    height: 34
                    text: root.form.texts.saveVerifyReport
                    value: root.form.saveVerifyReport
                    onChangedTo: on => root.form.saveVerifyReport = on
                }
            }
        }
    }
}
