import QtQuick
import Kestrix

// The left column of the working screen: the cards, destinations and after-copy steps over the
// start bar.
Rectangle {
    id: column
    required property var app
    color: Theme.p.bg
    Accessible.role: Accessible.Pane
}
