pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// The reports written for every card without a choice, and the one report setting: the day
// report after each card, with a button that makes one on request.
ColumnLayout {
    id: root
    required property var app
    readonly property var form: root.app.settingsForm
    spacing: 26

    SectionHeading {
        title: root.form.texts.reportTitle
        subtitle: root.form.texts.reportSubtitle
        Layout.fillWidth: true
    }
    SettingsBox {
        objectName: "outputsBox"
        Layout.fillWidth: true
        Layout.maximumWidth: 620
        Repeater {
            model: root.form.outputs
            Item {
                id: row
                required property var modelData
                required property int index
                Layout.fillWidth: true
                implicitHeight: line.implicitHeight + 22
                Accessible.role: Accessible.ListItem
                Accessible.name: row.modelData.name
                RowLayout {
                    id: line
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    spacing: 8
                    Rectangle {
                        radius: 6
                        color: Theme.p.checkBg
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        Icon {
                            anchors.centerIn: parent
                            symbol: "checkmark"
                            size: 11
                            tint: Theme.p.success
                        }
                    }
                    UiText {
                        text: row.modelData.name
                        size: 14
                        color: Theme.p.text
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    UiText {
                        text: row.modelData.detail
                        size: 12
                        color: Theme.p.text2
                    }
                }
                Rectangle {
                    visible: row.index < 2
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: Theme.p.lineSoft
                }
            }
        }
    }
    FormRow {
        label: root.form.texts.dayReportRow
        Layout.fillWidth: true
        Layout.maximumWidth: 620
        ColumnLayout {
            width: parent.width
            spacing: 10
            SettingsCheck {
                objectName: "dayReport"
                text: root.form.texts.dayReport
                value: root.form.dayReport
                onChangedTo: on => root.form.dayReport = on
            }
            SettingsHelp {
                text: root.form.texts.dayReportHelp
                textFormat: Text.PlainText
            }
            TarvoButton {
                objectName: "dayReportButton"
                kind: "secondary"
                text: root.form.texts.dayReportButton
                onClicked: root.app.dayReportOnRequest()
            }
        }
    }
}
