import QtQuick
import Kestrix

// The right column of the working screen: the queue of jobs, today's history and the card
// history.
Rectangle {
    id: column
    required property var app
    color: Theme.p.bg
    Accessible.role: Accessible.Pane
}
