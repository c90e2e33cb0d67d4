pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrix

// The LUT baked into the proxies: by camera, a built-in LUT, the user's own .cube file or none.
// It only presents the choice; the model stores it, opens the file panel and saves at once.
Column {
    id: root
    required property var form
    spacing: 10

    StepTitle {
        title: ProxyText.lutTitle
        width: parent.width
        LinkButton {
            objectName: "lutCustomLink"
            text: ProxyText.customCube
            onClicked: root.form.pickLutFile()
        }
    }
    FormRow {
        label: ProxyText.use
        width: parent.width
        ProxyPicker {
            objectName: "lutPicker"
            items: root.form.lutItems
            selection: root.form.lutChoice
            accessibleName: ProxyText.use
            width: Math.min(implicitWidth, 320, parent.width)
            onPicked: value => root.form.chooseLut(value)
        }
    }

    // The chosen built-in LUT is gone: the proxies get none.
    UiText {
        objectName: "lutMissing"
        visible: text.length > 0
        text: root.form.lutMissing
        size: 12
        color: Theme.p.warn
        wrapMode: Text.WordWrap
        width: parent.width
    }

    // The catalogue, one row per built-in LUT.
    Rectangle {
        objectName: "lutList"
        visible: lutRows.count > 0
        width: parent.width
        implicitHeight: list.implicitHeight
        radius: 12
        color: "transparent"
        Column {
            id: list
            width: parent.width
            Repeater {
                id: lutRows
                model: root.form.lutRows
                T.AbstractButton {
                    id: row
                    required property var modelData
                    required property int index
                    readonly property bool inUse: modelData.inUse
                    objectName: "lutRow_" + modelData.id
                    width: list.width
                    implicitHeight: Math.max(title.implicitHeight, colour.implicitHeight, marker.implicitHeight) + 20
                    hoverEnabled: true
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.title
                    Accessible.description: modelData.colour
                    Accessible.checkable: true
                    Accessible.checked: row.inUse
                    onClicked: root.form.chooseLut(modelData.id)
                    // The fill of the row in use; the first and the last row follow the list's
                    // rounded corners (a plain clip would cut them square).
                    background: Item {
                        visible: row.inUse
                        Rectangle {
                            anchors.fill: parent
                            radius: row.index === 0 || row.modelData.last ? 12 : 0
                            color: Theme.p.accentSoft2
                        }
                        Rectangle {
                            visible: row.index === 0 && !row.modelData.last
                            anchors.fill: parent
                            anchors.topMargin: parent.height / 2
                            color: Theme.p.accentSoft2
                        }
                        Rectangle {
                            visible: row.modelData.last && row.index !== 0
                            anchors.fill: parent
                            anchors.bottomMargin: parent.height / 2
                            color: Theme.p.accentSoft2
                        }
                    }
                    RowLayout {
                        x: 14
                        width: row.width - 28
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12
                        UiText {
                            id: title
                            text: row.modelData.title
                            size: 13
                            weight: row.inUse ? Font.DemiBold : Font.Normal
                            color: Theme.p.text
                            wrapMode: Text.WordWrap
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                        }
                        UiText {
                            id: colour
                            text: row.modelData.colour
                            size: 13
                            color: row.inUse ? Theme.p.textSoft : Theme.p.text2
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                        }
                        UiText {
                            id: marker
                            text: row.inUse ? ProxyText.inUse : ""
                            size: 13
                            color: Theme.p.accentText
                            horizontalAlignment: Text.AlignRight
                            Layout.preferredWidth: 56
                        }
                    }
                    Rectangle {
                        visible: !row.modelData.last
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: Theme.p.lineSoft
                    }
                    ToolTipArea {
                        text: row.modelData.name
                        hovered: row.hovered
                    }
                    FocusRing {
                        shown: row.visualFocus
                        cornerRadius: 8
                    }
                }
            }
        }
        // The outline, over the rows.
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: Theme.p.line
        }
    }

    // Mode "auto": the explanation and the LUT for cameras that are not recognised.
    UiText {
        visible: root.form.lutMode === "auto"
        text: ProxyText.autoExplain
        size: 12
        color: Theme.p.text3
        wrapMode: Text.WordWrap
        width: parent.width
    }
    RowLayout {
        visible: root.form.lutMode === "auto"
        spacing: 10
        width: parent.width
        UiText {
            text: ProxyText.unknownCamera
            size: 13
            color: Theme.p.text2
        }
        ProxyPicker {
            objectName: "lutFallbackPicker"
            items: root.form.fallbackItems
            selection: root.form.fallbackChoice
            accessibleName: ProxyText.lutFallbackName
            onPicked: value => root.form.chooseFallback(value)
        }
        Item {
            Layout.fillWidth: true
        }
    }

    // Mode "custom": the user's file.
    RowLayout {
        objectName: "lutCustomRow"
        visible: root.form.lutMode === "custom"
        spacing: 10
        width: parent.width
        Icon {
            symbol: "doc"
            size: 13
            tint: Theme.p.text2
        }
        UiText {
            objectName: "lutCustomFile"
            text: root.form.customFileName
            size: 13
            mono: true
            color: Theme.p.text
            elide: Text.ElideMiddle
            maximumLineCount: 1
            Layout.fillWidth: true
            Accessible.description: root.form.customFileTip
            HoverHandler {
                id: fileHover
            }
            ToolTipArea {
                text: root.form.customFileTip
                hovered: fileHover.hovered
            }
        }
        TarvoButton {
            objectName: "lutChooseFile"
            kind: "secondary"
            buttonHeight: 30
            text: ProxyText.choose
            onClicked: root.form.pickLutFile()
        }
    }
}
