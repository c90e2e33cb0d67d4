import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The working screen: the top bar over the setup column and the queue column, with a divider the
// user can drag within the columns' limits.
ColumnLayout {
    id: screen
    property var app: null
    signal hardwareRequested()
    spacing: 0

    TopBar {
        app: screen.app
        Layout.fillWidth: true
        onHardwareRequested: screen.hardwareRequested()
    }
    SplitView {
        id: split
        orientation: Qt.Horizontal
        Layout.fillWidth: true
        Layout.fillHeight: true
        // The divider's grip (as wide as the handle below), and the width the queue column never
        // goes below.
        readonly property int grip: 5
        readonly property int queueMinimum: 520
        // A grip five pixels wide around the drawn one-pixel line.
        handle: Item {
            implicitWidth: 5
            Accessible.role: Accessible.Separator
            Rectangle {
                x: 2
                width: 1
                height: parent.height
                color: Theme.p.line
            }
        }
        SetupColumn {
            objectName: "setupColumn"
            app: screen.app
            SplitView.minimumWidth: 380
            SplitView.preferredWidth: 400
            // Dragged wide, it gives way in a narrow window: the queue column keeps its minimum
            // inside the window instead of running out of it. The width it was dragged to comes
            // back with a wider window.
            SplitView.maximumWidth: Math.max(380, Math.min(460, split.width - split.queueMinimum - split.grip))
        }
        QueueColumn {
            objectName: "queueColumn"
            app: screen.app
            SplitView.minimumWidth: split.queueMinimum
            SplitView.fillWidth: true
        }
    }
}
