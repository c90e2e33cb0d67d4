import QtQuick
import QtQuick.Layouts
import Kestrix

// The title of a step, in capitals, with an optional control at its right end (put it inside).
RowLayout {
    id: root
    required property string title
    default property alias trailing: trailingSlot.data
    spacing: 8

    UiText {
        text: root.title
        size: 12
        weight: Font.DemiBold
        font.capitalization: Font.AllUppercase
        font.letterSpacing: 0.96
        color: Theme.p.text2
        Accessible.role: Accessible.Heading
        Layout.alignment: Qt.AlignBaseline
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 8
    }
    Item {
        id: trailingSlot
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
