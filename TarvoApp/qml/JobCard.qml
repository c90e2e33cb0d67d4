import QtQuick
import Kestrix

// Stand-in for the job card until the real one arrives.
Rectangle {
    id: card
    required property var app
    required property string itemId
    required property string kind
    implicitHeight: 64
    radius: 12
    color: Theme.p.panel
    border.width: 1
    border.color: Theme.p.line
    Accessible.role: Accessible.Grouping
    Accessible.name: card.itemId
}
