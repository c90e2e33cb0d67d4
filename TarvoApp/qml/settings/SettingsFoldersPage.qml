import QtQuick
import QtQuick.Layouts
import Kestrix

// Where each card lands: the date of the date folder, the card names, the order of work, the
// appearance of the windows and the disks that join by themselves.
ColumnLayout {
    id: root
    required property var app
    readonly property var form: root.app.settingsForm
    readonly property bool popupOpen: dateField.popupOpen
    spacing: 26

    function closePopup() {
        dateField.closePopup();
    }

    SectionHeading {
        title: root.form.texts.foldersTitle
        subtitle: root.form.texts.foldersSubtitle
        Layout.fillWidth: true
    }
    ColumnLayout {
        spacing: 16
        Layout.fillWidth: true

        FormRow {
            label: root.form.texts.structureRow
            Layout.fillWidth: true
            TextEdit {
                objectName: "structureLine"
                width: parent.width
                text: root.form.structureLine
                readOnly: true
                textFormat: TextEdit.PlainText
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: Theme.monoFont
                font.pixelSize: 13
                color: Theme.p.textSoft
                selectionColor: Theme.p.accentSoft2
                selectedTextColor: Theme.p.text
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        FormRow {
            label: root.form.texts.dateRow
            labelTopMargin: 7
            Layout.fillWidth: true
            RowLayout {
                width: parent.width
                spacing: 12
                SettingsCheck {
                    objectName: "customDate"
                    text: root.form.texts.customDate
                    value: root.form.useCustomDate
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 7
                    onChangedTo: on => root.form.useCustomDate = on
                }
                SettingsDateField {
                    id: dateField
                    visible: root.form.useCustomDate
                    form: root.form
                    Layout.maximumWidth: parent.width - x
                }
                Item {
                    Layout.fillWidth: true
                }
            }
        }
        FormRow {
            label: root.form.texts.cardNameRow
            Layout.fillWidth: true
            ColumnLayout {
                width: parent.width
                spacing: 6
                SettingsCheck {
                    objectName: "suggestFromClips"
                    text: root.form.texts.suggestFromClips
                    value: root.form.suggestFromClips
                    onChangedTo: on => root.form.suggestFromClips = on
                }
                SettingsHelp {
                    text: root.form.texts.suggestHelp
                }
            }
        }
        FormRow {
            label: root.form.texts.queueRow
            Layout.fillWidth: true
            ColumnLayout {
                width: parent.width
                spacing: 6
                SettingsCheck {
                    objectName: "oneJobAtATime"
                    text: root.form.texts.oneJobAtATime
                    value: root.form.oneJobAtATime
                    onChangedTo: on => root.form.oneJobAtATime = on
                }
                SettingsHelp {
                    text: root.form.texts.oneJobHelp
                }
            }
        }
        FormRow {
            label: root.form.texts.appearanceRow
            Layout.fillWidth: true
            Segmented {
                objectName: "appearancePicker"
                width: Math.min(implicitWidth, parent.width)
                options: root.form.appearanceOptions
                labels: root.form.appearanceLabels
                selection: root.form.appearance
                Accessible.name: root.form.texts.appearanceRow
                onPicked: option => root.form.appearance = option
            }
        }
        FormRow {
            label: root.form.texts.disksRow
            Layout.fillWidth: true
            ColumnLayout {
                width: parent.width
                spacing: 6
                SettingsCheck {
                    objectName: "autoDestinationsSetting"
                    text: root.form.texts.autoDestinations
                    value: root.form.autoDestinations
                    onChangedTo: on => root.form.autoDestinations = on
                }
                SettingsHelp {
                    text: root.form.texts.autoHelp
                }
            }
        }
    }
}
