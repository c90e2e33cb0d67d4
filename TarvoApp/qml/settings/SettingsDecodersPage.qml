pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// The five external tools for clip metadata, thumbnails and proxies: whether each is there and
// where, and a way to choose its file by hand.
ColumnLayout {
    id: root
    required property var app
    readonly property var form: root.app.settingsForm
    spacing: 26

    SectionHeading {
        title: root.form.texts.decodersTitle
        subtitle: root.form.texts.decodersSubtitle
        Layout.fillWidth: true
    }
    SettingsBox {
        objectName: "toolsBox"
        Layout.fillWidth: true
        Layout.maximumWidth: 720
        Repeater {
            model: root.form.tools
            SettingsToolRow {
                required property var modelData
                required property int index
                key: modelData.key
                name: modelData.name
                purpose: modelData.purpose
                found: modelData.found
                pathLine: modelData.pathLine
                tip: modelData.tip
                refused: modelData.refused ?? ""
                chooseText: root.form.texts.choose
                chooseTip: root.form.texts.chooseTip
                last: index === root.form.tools.length - 1
                Layout.fillWidth: true
                onChoose: root.app.pickTool(key)
            }
        }
    }
    Notice {
        kind: "info"
        text: root.form.texts.decodersNotice
        Layout.fillWidth: true
    }
}
