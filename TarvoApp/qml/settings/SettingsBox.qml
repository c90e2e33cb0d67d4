import QtQuick
import QtQuick.Layouts
import Kestrix

// A boxed list of a settings page: rows stacked without gaps inside a rounded outline, no fill.
Item {
    id: box
    default property alias rows: column.data
    implicitHeight: column.implicitHeight
    implicitWidth: column.implicitWidth

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: Theme.p.line
    }
}
