pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// Step 3: what happens to every card after its copy, one switchable row per setting (or, in the
// compact form, one summary line), and the notice when the video tools are missing.
ColumnLayout {
    id: step
    required property var app
    required property bool compact
    objectName: "afterCopyStep"
    spacing: 10

    StepTitle {
        title: StepText.afterCopyTitle
        Layout.fillWidth: true
        LinkButton {
            objectName: "editSettings"
            visible: !step.compact
            text: StepText.editSettings
            onClicked: step.app.settingsSection = "folders"
        }
    }

    UiText {
        objectName: "afterCopyLine"
        visible: step.compact
        text: step.app.afterCopyLine
        size: 14
        color: Theme.p.text2
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.ceil(font.pixelSize * 1.2) + 4
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }

    Rectangle {
        objectName: "afterCopyRows"
        visible: !step.compact
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight
        color: "transparent"
        radius: 12
        border.width: 1
        border.color: Theme.p.line

        Column {
            id: rows
            width: parent.width
            Repeater {
                model: step.compact ? [] : step.app.afterCopyRows
                AfterCopyRow {
                    required property var modelData
                    required property int index
                    app: step.app
                    entry: modelData
                    last: index === step.app.afterCopyRows.length - 1
                    width: rows.width
                    height: implicitHeight
                }
            }
        }
    }

    Notice {
        objectName: "toolsNotice"
        visible: text.length > 0
        kind: "warn"
        text: step.app.afterCopyNotice
        Layout.fillWidth: true
    }
}
