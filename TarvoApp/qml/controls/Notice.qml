import QtQuick
import QtQuick.Layouts
import Kestrix

// A one-paragraph remark with an icon: kind "warn", "danger" or "info". Long text wraps under
// itself, not under the icon.
RowLayout {
    id: root
    required property string kind
    required property string text
    readonly property color tint: kind === "warn" ? Theme.p.warn : kind === "danger" ? Theme.p.dangerText : Theme.p.text3
    spacing: 8

    Icon {
        symbol: root.kind === "info" ? "info.circle" : "exclamationmark.triangle"
        size: 12
        tint: root.tint
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 2
    }
    UiText {
        text: root.text
        size: 13
        color: root.tint
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
}
