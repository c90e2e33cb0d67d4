pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrix

// A small stepper: its value as text, then a minus and a plus button. Each press calls the
// model; the text comes back from it.
Row {
    id: root
    required property string text
    property string toolTip: ""
    property string downName: ""
    property string upName: ""
    property bool canDown: true
    property bool canUp: true
    signal down()
    signal up()
    spacing: 6

    UiText {
        objectName: "stepperValue"
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        size: 12
        mono: true
        color: Theme.p.text
        horizontalAlignment: Text.AlignRight
        width: Math.max(implicitWidth, stepperWidth.advanceWidth)
        TextMetrics {
            id: stepperWidth
            font.family: Theme.monoFont
            font.pixelSize: 12
            text: "100 %"
        }
    }
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 46
        height: 24
        radius: 6
        color: Theme.p.input
        border.width: 1
        border.color: Theme.p.lineInput
        Row {
            Repeater {
                model: 2
                T.AbstractButton {
                    id: arrow
                    required property int index
                    readonly property bool isUp: index === 1
                    objectName: arrow.isUp ? "stepUp" : "stepDown"
                    width: 23
                    height: 24
                    enabled: arrow.isUp ? root.canUp : root.canDown
                    hoverEnabled: true
                    Accessible.role: Accessible.Button
                    Accessible.name: arrow.isUp ? root.upName : root.downName
                    Accessible.description: root.toolTip
                    onClicked: arrow.isUp ? root.up() : root.down()
                    UiText {
                        anchors.centerIn: parent
                        text: arrow.isUp ? ProxyText.plus : ProxyText.minus
                        size: 14
                        color: arrow.enabled ? Theme.p.textSoft : Theme.p.text3
                        Accessible.ignored: true
                    }
                    ToolTipArea {
                        text: root.toolTip
                        hovered: arrow.hovered
                    }
                    FocusRing {
                        shown: arrow.visualFocus
                        cornerRadius: 6
                    }
                }
            }
        }
    }
}
