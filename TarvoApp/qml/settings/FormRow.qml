import QtQuick
import QtQuick.Layouts
import Kestrix

// One labelled row of a settings form: a 120-pixel label column, then the row's controls.
RowLayout {
    id: root
    required property string label
    default property alias content: slot.data
    // Moves the label down to the line of controls taller than a text line (a field).
    property real labelTopMargin: 0
    spacing: 18

    UiText {
        text: root.label
        size: 14
        color: Theme.p.text2
        wrapMode: Text.WordWrap
        Layout.preferredWidth: 120
        Layout.maximumWidth: 120
        Layout.minimumWidth: 120
        Layout.alignment: Qt.AlignTop | Qt.AlignLeft
        Layout.topMargin: root.labelTopMargin
    }
    Item {
        id: slot
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop | Qt.AlignLeft
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
