import QtQuick
import QtQuick.Layouts
import Kestrix

// Whether clip metadata and thumbnails are made after the verification, with what is missing
// for it.
ColumnLayout {
    id: root
    required property var app
    readonly property var form: root.app.settingsForm
    spacing: 26

    SectionHeading {
        objectName: "analysisHeading"
        title: root.form.texts.analysisTitle
        subtitle: root.form.texts.analysisSubtitle
        hasSwitch: true
        isOn: root.form.analyzeClips
        Layout.fillWidth: true
        onToggled: on => root.form.analyzeClips = on
    }
    FormRow {
        label: root.form.texts.thumbnailsRow
        Layout.fillWidth: true
        UiText {
            width: parent.width
            text: root.form.texts.thumbnails
            size: 13
            wrapMode: Text.WordWrap
        }
    }
    Notice {
        objectName: "toolsNotice"
        visible: root.form.toolsNotice.length > 0
        kind: "warn"
        text: root.form.toolsNotice
        Layout.fillWidth: true
    }
    Notice {
        objectName: "lutNotice"
        visible: root.form.lutNotice.length > 0
        kind: "danger"
        text: root.form.lutNotice
        Layout.fillWidth: true
    }
}
