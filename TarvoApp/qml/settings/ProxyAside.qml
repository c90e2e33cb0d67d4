import QtQuick
import QtQuick.Layouts
import Kestrix

// What is drawn into a proxy picture: the burn-in preview, the burn-in and frame-lines settings,
// and the note on the formats that get no proxies. Every control writes straight into the
// model, which saves at once. Disabled and dimmed while proxies are off.
Column {
    id: root
    required property var form
    spacing: 14
    enabled: root.form.enabled
    opacity: root.form.enabled ? 1 : 0.55

    StepTitle {
        title: ProxyText.previewTitle
        width: parent.width
    }
    BurnInPreview {
        objectName: "burnInPreview"
        form: root.form
        width: parent.width
    }

    // The settings box.
    Item {
        width: parent.width
        implicitHeight: box.implicitHeight + 12
        height: implicitHeight
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: Theme.p.line
        }
        Column {
            id: box
            x: 14
            y: 6
            width: parent.width - 28
            spacing: 0
            ProxyBurnRow {
                width: parent.width
                value: ProxyText.bottomLeft
                TarvoCheckbox {
                    objectName: "burnName"
                    text: ProxyText.clipName
                    checked: root.form.burnFilename
                    onToggled: root.form.burnFilename = checked
                }
            }
            ProxyBurnRow {
                width: parent.width
                value: ProxyText.bottomRight
                TarvoCheckbox {
                    objectName: "burnTimecode"
                    text: ProxyText.timecode
                    checked: root.form.burnTimecode
                    onToggled: root.form.burnTimecode = checked
                }
            }
            // The frame row, 7 pixels above and below.
            Item {
                width: parent.width
                implicitHeight: frameRow.implicitHeight + 14
                height: implicitHeight
            RowLayout {
                id: frameRow
                y: 7
                width: parent.width
                spacing: 10
                UiText {
                    text: ProxyText.cropToFrameLines
                    size: 14
                    color: Theme.p.text
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.minimumWidth: 40
                }
                ProxyPicker {
                    objectName: "aspectPicker"
                    items: root.form.aspectItems
                    selection: root.form.aspectChoice
                    otherText: root.form.aspectText
                    accessibleName: ProxyText.cropToFrameLines
                    onPicked: value => root.form.chooseAspect(value)
                }
                ProxyStepper {
                    objectName: "frameScaleStepper"
                    visible: root.form.hasFrameLines
                    text: root.form.frameScaleText
                    toolTip: ProxyText.frameScaleTip
                    downName: ProxyText.smallerFrame
                    upName: ProxyText.largerFrame
                    canDown: root.form.canShrinkFrame
                    canUp: root.form.canGrowFrame
                    onDown: root.form.shrinkFrame()
                    onUp: root.form.growFrame()
                }
            }
            }
        }
    }

    UiText {
        text: ProxyText.rawNote
        size: 13
        color: Theme.p.text3
        // 3 pixels between the lines beyond the font's own.
        lineHeight: 19
        lineHeightMode: Text.FixedHeight
        wrapMode: Text.WordWrap
        width: parent.width
    }
}
