import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrix

// Every push button of the windows, in one of seven colour roles: primary, secondary, ghost,
// danger, success, successSoft, warnSoft. The label is a text, a symbol, or both.
T.AbstractButton {
    id: control
    property string kind: "secondary"
    property real buttonHeight: 34
    property bool fullWidth: false
    property string symbol: ""
    property real symbolSize: 15
    property string toolTip: ""
    // A shortcut named on the button, in a small rounded tag after the title.
    property string hint: ""
    // A status dot after the title, drawn while its colour is not transparent.
    property color dot: "transparent"
    // The title's size and weight: those of the kind unless a view sets its own.
    property int labelSize: primary ? 15 : 13
    property int labelWeight: primary || kind === "success" ? Font.DemiBold : Font.Medium

    readonly property bool primary: kind === "primary"
    readonly property color fillColor: Theme.buttonFill(Theme.p, kind, enabled, pressed)
    readonly property color textColor: Theme.buttonText(Theme.p, kind, enabled)
    readonly property color borderColor: Theme.buttonBorder(Theme.p, kind, enabled)

    implicitHeight: Math.max(buttonHeight, row.implicitHeight)
    implicitWidth: (text.length > 0 ? row.implicitWidth : buttonHeight) + leftPadding + rightPadding
    leftPadding: text.length > 0 ? (primary ? 18 : 12) : 0
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    opacity: primary || enabled ? 1 : 0.5
    Layout.fillWidth: fullWidth
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    Accessible.role: Accessible.Button
    Accessible.name: text.length > 0 ? text : toolTip
    Accessible.description: toolTip

    // The label is a plain child rather than the deferred contentItem, so that it can be named.
    Row {
        id: row
        anchors.centerIn: parent
        spacing: control.primary ? 10 : 8
        Icon {
            visible: control.symbol.length > 0
            symbol: control.symbol.length > 0 ? control.symbol : "plus"
            size: control.symbolSize
            tint: control.textColor
            anchors.verticalCenter: parent.verticalCenter
        }
        UiText {
            objectName: "buttonLabel"
            visible: control.text.length > 0
            text: control.text
            size: control.labelSize
            weight: control.labelWeight
            color: control.textColor
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        Rectangle {
        visible: control.hint.length > 0
        anchors.verticalCenter: parent.verticalCenter
        width: hintText.implicitWidth + 12
        height: hintText.implicitHeight + 4
        radius: 5
        color: Qt.rgba(1, 1, 1, 0.16)
        UiText {
            id: hintText
            anchors.centerIn: parent
            text: control.hint
            size: 12
            weight: Font.Medium
            color: control.textColor
        }
        }
        Rectangle {
            visible: control.dot.a > 0
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 7
            radius: 3.5
            color: control.dot
            Accessible.ignored: true
        }
    }

    background: Rectangle {
        radius: control.primary || control.kind === "success" ? 10 : 8
        color: control.fillColor
        border.width: 1
        border.color: control.borderColor
    }

    ToolTipArea {
        text: control.toolTip
        hovered: control.hovered
    }
    FocusRing {
        shown: control.visualFocus
        cornerRadius: control.primary || control.kind === "success" ? 10 : 8
    }
}
