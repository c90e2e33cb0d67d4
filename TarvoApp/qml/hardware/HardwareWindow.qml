pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Kestrix

// The hardware window: what the last check found (drives, advice, speeds, USB ports by
// controller), a quick check or a speed measurement, and names for the ports. One window for the
// whole run: opening it again only raises it. It is drawn with the desktop's standard controls in
// the light or dark of the application's appearance; every text comes from the model.
ApplicationWindow {
    id: win
    required property var hw
    readonly property var t: win.hw.texts
    readonly property var c: win.hw.colours(Theme.dark)
    objectName: "hardwareWindow"
    title: win.t.title
    width: 860
    height: 700
    // The smallest window in which the sections still scroll and the bottom bar keeps its buttons.
    minimumWidth: 680
    minimumHeight: 480
    transientParent: null
    color: win.c.window
    font.family: Theme.textFont
    font.pixelSize: 14

    palette.window: win.c.window
    palette.windowText: win.c.windowText
    palette.base: win.c.base
    palette.alternateBase: win.c.alternateBase
    palette.text: win.c.text
    palette.button: win.c.button
    palette.buttonText: win.c.buttonText
    palette.highlight: win.c.highlight
    palette.highlightedText: win.c.highlightedText
    palette.placeholderText: win.c.placeholderText
    palette.mid: win.c.mid
    palette.midlight: win.c.midlight
    palette.dark: win.c.dark
    palette.light: win.c.light
    palette.shadow: win.c.shadow
    palette.toolTipBase: win.c.toolTipBase
    palette.toolTipText: win.c.toolTipText

    // Return presses the focused button; Tab scrolls the control it reaches into view.
    KeyboardFocus {}

    // Shows the window, or raises it when it is open; a new opening runs the check on open.
    function openWindow() {
        const opening = !win.visible;
        win.show();
        win.raise();
        win.requestActivate();
        if (opening)
            win.hw.checkOnOpen();
    }

    onClosing: win.hw.stop()

    Connections {
        target: win.hw
        function onAskMeasureChanged() {
            if (win.hw.askMeasure)
                measureDialog.open();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            id: scroll
            objectName: "hardwareScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            contentHeight: sections.implicitHeight + 40
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            ColumnLayout {
                id: sections
                x: 20
                y: 20
                width: scroll.availableWidth - 40
                spacing: 20

                // Each section: its headline, then its content, 8 pixels apart.
                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    HardwareHeading {
                        text: win.t.connections
                        tint: win.c.windowText
                    }
                    Repeater {
                        model: win.hw.drives
                        delegate: RowLayout {
                            id: driveRow
                            required property var modelData
                            spacing: 10
                            Layout.fillWidth: true
                            Label {
                                textFormat: Text.PlainText
                                text: driveRow.modelData.role
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                color: win.c.windowText
                                elide: Text.ElideRight
                                Layout.preferredWidth: 110
                                Layout.alignment: Qt.AlignTop
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Label {
                                textFormat: Text.PlainText
                                text: driveRow.modelData.root
                                font.family: Theme.monoFont
                                font.pixelSize: 11
                                color: win.c.secondaryText
                                elide: Text.ElideMiddle
                                Layout.preferredWidth: 160
                                Layout.alignment: Qt.AlignTop
                                topPadding: 2
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            TextEdit {
                                textFormat: TextEdit.PlainText
                                text: driveRow.modelData.description
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                font.family: Theme.textFont
                                font.pixelSize: 14
                                color: win.c.windowText
                                selectionColor: win.c.highlight
                                selectedTextColor: win.c.highlightedText
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                    }
                }

                // Each section: its headline, then its content, 8 pixels apart.
                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    HardwareHeading {
                        text: win.t.advice
                        tint: win.c.windowText
                    }
                    Repeater {
                        model: win.hw.advice
                        delegate: RowLayout {
                            id: adviceRow
                            required property var modelData
                            readonly property color tint: win.c[adviceRow.modelData.tone]
                            spacing: 8
                            Layout.fillWidth: true
                            Icon {
                                symbol: adviceRow.modelData.symbol
                                tint: adviceRow.tint
                                size: 14
                                Layout.alignment: Qt.AlignTop
                            }
                            TextEdit {
                                textFormat: TextEdit.PlainText
                                text: adviceRow.modelData.text
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                font.family: Theme.textFont
                                font.pixelSize: 14
                                color: adviceRow.tint
                                selectionColor: win.c.highlight
                                selectedTextColor: win.c.highlightedText
                                Layout.fillWidth: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                    }
                }

                // Each section: its headline, then its content, 8 pixels apart.
                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    HardwareHeading {
                        text: win.t.speed
                        tint: win.c.windowText
                    }
                    RowLayout {
                        spacing: 10
                        Button {
                            objectName: "measureButton"
                            text: win.t.measureButton
                            Accessible.role: Accessible.Button
                            Accessible.name: text
                            enabled: win.hw.canMeasure
                            onClicked: win.hw.askMeasure = true
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "measureHint"
                            text: win.hw.measureHint
                            visible: text.length > 0
                            font.pixelSize: 11
                            color: win.c.secondaryText
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                    Repeater {
                        model: win.hw.measurements
                        delegate: RowLayout {
                            id: speedRow
                            required property var modelData
                            spacing: 10
                            Label {
                                textFormat: Text.PlainText
                                text: speedRow.modelData.role
                                font.pixelSize: 14
                                color: win.c.windowText
                                elide: Text.ElideRight
                                Layout.preferredWidth: 110
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Label {
                                textFormat: Text.PlainText
                                text: speedRow.modelData.root
                                font.family: Theme.monoFont
                                font.pixelSize: 11
                                color: win.c.secondaryText
                                elide: Text.ElideMiddle
                                Layout.preferredWidth: 160
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                ToolTip.text: speedRow.modelData.root
                                ToolTip.visible: rootHover.hovered
                                ToolTip.delay: 600
                                HoverHandler {
                                    id: rootHover
                                }
                            }
                            Label {
                                textFormat: Text.PlainText
                                text: speedRow.modelData.read
                                // Figures in the monospaced face: digits of equal width.
                                font.family: Theme.monoFont
                                font.pixelSize: 13
                                color: win.c.windowText
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Label {
                                textFormat: Text.PlainText
                                text: speedRow.modelData.write
                                // Figures in the monospaced face: digits of equal width.
                                font.family: Theme.monoFont
                                font.pixelSize: 13
                                color: win.c.windowText
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                    }
                }

                // Each section: its headline, then its content, 8 pixels apart.
                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    HardwareHeading {
                        text: win.t.usbPorts
                        tint: win.c.windowText
                    }
                    CheckBox {
                        objectName: "showInternal"
                        text: win.t.showInternal
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: text
                        checked: win.hw.showInternal
                        onToggled: win.hw.showInternal = checked
                        Component.onCompleted: contentItem.textFormat = Text.PlainText
                    }
                    Label {
                        textFormat: Text.PlainText
                        text: win.t.portsNote
                        font.pixelSize: 11
                        color: win.c.secondaryText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Repeater {
                        model: win.hw.portGroups
                        delegate: ColumnLayout {
                            id: group
                            required property var modelData
                            spacing: 8
                            Layout.fillWidth: true
                            Label {
                                textFormat: Text.PlainText
                                text: group.modelData.controller
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                                color: win.c.windowText
                                topPadding: 6
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            Repeater {
                                model: group.modelData.ports
                                delegate: RowLayout {
                                    id: port
                                    required property var modelData
                                    spacing: 10
                                    Layout.fillWidth: true
                                    Label {
                                        textFormat: Text.PlainText
                                        // Wrapped, never cut: the end of a label tells the ports apart.
                                        text: port.modelData.label
                                        font.pixelSize: 13
                                        color: win.c.windowText
                                        wrapMode: Text.Wrap
                                        Layout.preferredWidth: 210
                                        Layout.maximumWidth: 210
                                        Accessible.role: Accessible.StaticText
                                        Accessible.name: text
                                    }
                                    Label {
                                        textFormat: Text.PlainText
                                        text: port.modelData.device
                                        font.pixelSize: 13
                                        color: win.c.secondaryText
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                        Accessible.role: Accessible.StaticText
                                        Accessible.name: text
                                    }
                                    Label {
                                        textFormat: Text.PlainText
                                        text: port.modelData.drives
                                        visible: text.length > 0
                                        font.pixelSize: 13
                                        color: win.c.secondaryText
                                        Accessible.role: Accessible.StaticText
                                        Accessible.name: text
                                    }
                                    HardwarePortNameField {
                                        hw: win.hw
                                        connectorId: port.modelData.id
                                        portLabel: port.modelData.label
                                        tip: win.t.nameTip
                                        Layout.preferredWidth: 180
                                        Layout.alignment: Qt.AlignVCenter
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: win.c.mid
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 8
            Label {
                textFormat: Text.PlainText
                objectName: "hardwareStatus"
                text: win.hw.status
                font.pixelSize: 14
                color: win.c.secondaryText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Button {
                objectName: "stopButton"
                text: win.t.stop
                Accessible.role: Accessible.Button
                Accessible.name: text
                visible: win.hw.busy
                enabled: !win.hw.stopping
                onClicked: win.hw.stop()
            }
            Button {
                objectName: "checkAgainButton"
                text: win.t.checkAgain
                Accessible.role: Accessible.Button
                Accessible.name: text
                enabled: !win.hw.busy
                onClicked: win.hw.run(false)
            }
            Button {
                objectName: "closeButton"
                text: win.t.close
                Accessible.role: Accessible.Button
                Accessible.name: text
                // This window, whichever window has the keyboard: closing the main window instead
                // would mean quitting.
                onClicked: win.close()
            }
        }
    }

    Dialog {
        id: measureDialog
        objectName: "measureDialog"
        title: win.t.measureTitle
        modal: true
        x: Math.round((win.width - width) / 2)
        y: Math.round((win.height - height) / 3)
        width: Math.min(560, win.width - 60)
        onAccepted: win.hw.run(true)
        onClosed: win.hw.askMeasure = false

        Label {
            textFormat: Text.PlainText
            objectName: "measureQuestion"
            text: win.hw.measureQuestion
            width: measureDialog.availableWidth
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: win.c.windowText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        footer: RowLayout {
            spacing: 8
            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "measureCancel"
                text: win.t.cancel
                Accessible.role: Accessible.Button
                Accessible.name: text
                Layout.bottomMargin: 12
                onClicked: measureDialog.reject()
            }
            Button {
                objectName: "measureConfirm"
                text: win.t.measure
                Accessible.role: Accessible.Button
                Accessible.name: text
                highlighted: true
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
                onClicked: measureDialog.accept()
            }
        }
    }
}
