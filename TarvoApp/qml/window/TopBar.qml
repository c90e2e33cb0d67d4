import QtQuick
import QtQuick.Layouts
import Kestrix

// The bar across the top of the working screen: product mark and name, the queue pill, and the
// buttons that verify a backup, open the hardware window and open the settings.
Rectangle {
    id: bar
    required property var app
    objectName: "topBar"
    signal hardwareRequested()
    // Running, paused and waiting jobs.
    readonly property var counts: bar.app.queueCounts ?? [0, 0, 0]
    readonly property string pill: WindowText.pillText(bar.counts[0], bar.counts[1], bar.counts[2])
    implicitHeight: 54
    height: 54
    color: Theme.p.bgHeader
    Accessible.role: Accessible.ToolBar
    Accessible.name: WindowText.productName

    WindowDragArea {
        anchors.fill: parent
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        RowLayout {
            spacing: 10
            Rectangle {
                width: 28
                height: 28
                radius: 7
                color: Theme.p.accent
                Accessible.ignored: true
                Icon {
                    anchors.centerIn: parent
                    symbol: "arrow.down.to.line"
                    size: 14
                    tint: Theme.p.onAccent
                }
            }
            UiText {
                text: WindowText.productName
                size: 15
                weight: Font.DemiBold
                color: Theme.p.text
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 20
        }
        // The pill keeps its own height (its text and 4 above and below), centred in a slot as
        // high as the buttons beside it: stretched to the slot it would no longer read as a pill.
        Item {
            visible: bar.pill.length > 0
            implicitWidth: queuePill.implicitWidth
            implicitHeight: 34
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Pill {
                id: queuePill
                objectName: "queuePill"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.pill
                fg: Theme.p.pillRunText
                bg: Theme.p.accentSoft2
                hasDot: true
                dot: Theme.p.accentBar
            }
        }
        TarvoButton {
            objectName: "verifyButton"
            kind: "ghost"
            buttonHeight: 34
            symbol: "checkmark.shield"
            text: WindowText.verifyLabel
            toolTip: WindowText.verifyTip
            onClicked: bar.app.verifyBackup()
        }
        TarvoButton {
            objectName: "hardwareButton"
            kind: "ghost"
            buttonHeight: 34
            symbol: "cpu"
            text: WindowText.hardwareLabel
            // The last check's outcome: a dot in warn with warnings, in success without.
            readonly property var hw: bar.app.hardware ?? null
            readonly property int warnings: hw ? hw.lastWarnings : -1
            dot: warnings < 0 ? "transparent" : (warnings > 0 ? Theme.p.warn : Theme.p.success)
            toolTip: WindowText.hardwareTip(hw ? hw.hasLastTest : false, hw ? hw.summary : "")
            onClicked: bar.hardwareRequested()
        }
        TarvoButton {
            objectName: "settingsButton"
            kind: "ghost"
            buttonHeight: 34
            symbol: "slider.horizontal.3"
            toolTip: WindowText.settingsTip
            onClicked: bar.app.settingsSection = "folders"
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.p.line
    }
}
