pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// Step 3: what happens after the copy, one row per step with its switch and a link to its
// settings page; a one-line summary in the compact form.
ColumnLayout {
    id: step
    required property var app
    property bool compact: false
    spacing: 10

    StepTitle {
        title: StepText.afterCopyTitle
        Layout.fillWidth: true
        LinkButton {
            visible: !step.compact
            objectName: "editSettings"
            text: StepText.editSettings
            onClicked: step.app.settingsSection = "folders"
        }
    }

    UiText {
        visible: step.compact
        text: step.app.afterCopyLine
        size: 13
        color: Theme.p.text2
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }

    Rectangle {
        visible: !step.compact
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight + 8
        radius: 12
        color: Theme.p.raised
        border.width: 1
        border.color: Theme.p.line

        ColumnLayout {
            id: rows
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 4
            spacing: 0
            Repeater {
                model: step.app.afterCopyRows
                ColumnLayout {
                    id: row
                    required property var modelData
                    required property int index
                    spacing: 4
                    Layout.fillWidth: true
                    Layout.margins: 8
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        TarvoCheckbox {
                            checked: row.modelData.on
                            enabled: !row.modelData.disabled && row.modelData.kind !== "report"
                            Accessible.name: row.modelData.label
                            onToggled: step.app.setAfterCopy(row.modelData.kind, checked)
                        }
                        LinkButton {
                            text: row.modelData.label
                            onClicked: step.app.settingsSection = row.modelData.section
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        UiText {
                            text: row.modelData.value
                            size: 12
                            color: Theme.p.text2
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignRight
                            Layout.maximumWidth: 200
                        }
                    }
                }
            }
        }
    }
}
