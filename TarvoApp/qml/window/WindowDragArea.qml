import QtQuick

// An empty area by which the window is moved; a double click maximises or restores it, as on a
// title bar.
MouseArea {
    id: area
    acceptedButtons: Qt.LeftButton
    onPressed: mouse => {
        if (mouse.button === Qt.LeftButton && area.Window.window)
            area.Window.window.startSystemMove();
    }
    onDoubleClicked: {
        const w = area.Window.window;
        if (!w) return;
        w.visibility = w.visibility === Window.Maximized ? Window.Windowed : Window.Maximized;
    }
}
