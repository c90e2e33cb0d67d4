pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrix

// The form column of the proxy page: on/off, codec, height and bitrate, the LUT, what is
// skipped and where proxies are copied, and the two problems that keep a backup from starting.
// Every control writes through the model, which saves at once.
// Columns are positioners, not layouts: rows whose height follows their width (a segmented
// control that wraps, text that wraps) are placed again whenever their height changes.
Column {
    id: root
    required property var form
    spacing: 26

    SectionHeading {
        objectName: "proxyHeading"
        title: ProxyText.title
        subtitle: ProxyText.subtitle
        hasSwitch: true
        isOn: root.form.enabled
        width: parent.width
        onToggled: value => root.form.enabled = value
    }

    // The output rows follow the on/off switch.
    Column {
        objectName: "proxyOutputRows"
        spacing: 16
        enabled: root.form.enabled
        opacity: root.form.enabled ? 1 : 0.55
        width: parent.width
        FormRow {
            label: ProxyText.codec
            width: parent.width
            Segmented {
                objectName: "codecSegments"
                width: parent.width
                options: root.form.codecOptions
                labels: root.form.codecLabels
                selection: root.form.codec
                Accessible.name: ProxyText.codec
                onPicked: option => root.form.codec = option
            }
        }
        FormRow {
            label: ProxyText.height
            width: parent.width
            Segmented {
                objectName: "heightSegments"
                width: parent.width
                options: root.form.heightOptions
                labels: root.form.heightLabels
                selection: root.form.height
                Accessible.name: ProxyText.height
                onPicked: option => root.form.height = option
            }
        }
        FormRow {
            objectName: "bitrateRow"
            visible: root.form.showsBitrate
            label: ProxyText.bitrate
            width: parent.width
            Row {
                spacing: 10
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: stepper.implicitWidth
                    height: 34
                    radius: 8
                    color: Theme.p.input
                    border.width: 1
                    border.color: Theme.p.lineInput
                    Row {
                        id: stepper
                        Repeater {
                            model: [ProxyText.minus, "", ProxyText.plus]
                            Item {
                                id: cell
                                required property string modelData
                                required property int index
                                width: cell.index === 1 ? value.implicitWidth + 20 : 34
                                height: 34
                                UiText {
                                    id: value
                                    visible: cell.index === 1
                                    objectName: "bitrateValue"
                                    anchors.centerIn: parent
                                    text: root.form.bitrateText
                                    mono: true
                                    color: Theme.p.text
                                }
                                T.AbstractButton {
                                    id: bitrateArrow
                                    visible: cell.index !== 1
                                    objectName: cell.index === 0 ? "bitrateDown" : "bitrateUp"
                                    anchors.fill: parent
                                    Accessible.role: Accessible.Button
                                    Accessible.name: cell.index === 0 ? ProxyText.bitrateDownName : ProxyText.bitrateUpName
                                    onClicked: cell.index === 0 ? root.form.lowerBitrate() : root.form.raiseBitrate()
                                    UiText {
                                        anchors.centerIn: parent
                                        text: cell.modelData
                                        size: 16
                                        color: Theme.p.textSoft
                                        Accessible.ignored: true
                                    }
                                    FocusRing {
                                        shown: bitrateArrow.visualFocus
                                        cornerRadius: 6
                                    }
                                }
                            }
                        }
                    }
                }
                UiText {
                    objectName: "bitrateHint"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.form.bitrateHint
                    color: Theme.p.text3
                }
            }
        }
    }

    LutChoiceBlock {
        objectName: "lutBlock"
        form: root.form
        width: parent.width
    }

    // More.
    Column {
        spacing: 10
        width: parent.width
        StepTitle {
            title: ProxyText.more
            width: parent.width
        }
        TarvoCheckbox {
            objectName: "proxyAudio"
            text: ProxyText.audio
            checked: root.form.audio
            onToggled: root.form.audio = checked
        }
        TarvoCheckbox {
            objectName: "proxySkipCamera"
            text: ProxyText.skipCameraProxies
            checked: root.form.skipCameraProxies
            onToggled: root.form.skipCameraProxies = checked
        }
        TarvoCheckbox {
            id: lighter
            objectName: "proxySkipLighter"
            text: ProxyText.skipLighter
            checked: root.form.skipLighterSources
            hoverEnabled: true
            Accessible.description: ProxyText.skipLighterTip
            onToggled: root.form.skipLighterSources = checked
            ToolTipArea {
                text: ProxyText.skipLighterTip
                hovered: lighter.hovered
            }
        }
        TarvoCheckbox {
            objectName: "proxyCopyAll"
            text: ProxyText.copyToAll
            checked: root.form.copyToAllDestinations
            onToggled: root.form.copyToAllDestinations = checked
        }
        RowLayout {
            spacing: 10
            width: parent.width
            UiText {
                text: ProxyText.alsoCopyTo
                size: 14
                color: Theme.p.text
            }
            UiText {
                objectName: "proxyExtraFolder"
                text: root.form.extraFolderText
                size: 12
                mono: true
                color: root.form.hasExtraFolder ? Theme.p.textSoft : Theme.p.text3
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
                Layout.minimumWidth: 8
                Accessible.description: root.form.extraFolderTip
                HoverHandler {
                    id: folderHover
                }
                ToolTipArea {
                    text: root.form.extraFolderTip
                    hovered: folderHover.hovered
                }
            }
            TarvoButton {
                objectName: "proxyChooseFolder"
                kind: "secondary"
                buttonHeight: 30
                text: ProxyText.choose
                onClicked: root.form.chooseExtraFolder()
            }
            TarvoButton {
                objectName: "proxyClearFolder"
                visible: root.form.hasExtraFolder
                kind: "ghost"
                buttonHeight: 30
                symbol: "xmark"
                symbolSize: 11
                toolTip: ProxyText.clearFolderTip
                onClicked: root.form.clearExtraFolder()
            }
        }
    }

    Notice {
        objectName: "proxyLutProblem"
        visible: root.form.lutProblem.length > 0
        kind: "danger"
        text: root.form.lutProblem
        width: parent.width
    }
    Notice {
        objectName: "proxyFolderProblem"
        visible: root.form.folderProblem.length > 0
        kind: "danger"
        text: root.form.folderProblem
        width: parent.width
    }
}
