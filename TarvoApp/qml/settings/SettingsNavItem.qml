import QtQuick
import QtQuick.Templates as T
import Kestrix

// One item of the settings sidebar: the page's title on a rounded background while it is the
// current page. The whole row takes the click, also right of the title.
T.AbstractButton {
    id: item
    required property string key
    required property string title
    required property bool current
    objectName: "settingsNav_" + key
    text: title
    implicitHeight: label.implicitHeight + 18
    implicitWidth: label.implicitWidth + 24
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.PageTab
    Accessible.name: title
    Accessible.checkable: true
    Accessible.checked: current

    background: Rectangle {
        radius: 8
        color: item.current ? Theme.p.navActive : "transparent"
    }
    UiText {
        id: label
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: item.width - 24
        text: item.title
        size: 14
        weight: item.current ? Font.DemiBold : Font.Normal
        color: item.current ? Theme.p.text : Theme.p.textSoft
        elide: Text.ElideRight
        Accessible.ignored: true
    }
    FocusRing {
        shown: item.visualFocus
        cornerRadius: 8
    }
}
