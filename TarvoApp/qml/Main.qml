import QtQuick
import QtQuick.Controls.Basic
import Kestrix

// The main window. It keeps the desktop's own title bar; closing it, like Ctrl+Q, goes through
// the model's quit decision (the shell watches the window's close). The shortcuts work wherever
// the keyboard focus is.
ApplicationWindow {
    id: window
    required property var app
    signal hardwareRequested()
    objectName: "mainWindow"
    title: WindowText.productName
    width: 1360
    height: 900
    minimumWidth: 940
    minimumHeight: 640
    visible: true
    color: Theme.p.bg
    font.family: Theme.textFont
    // The standard controls (text fields, pickers) select and highlight in the accent colour of
    // the palette, as the window's own controls do, not in the desktop style's.
    palette.highlight: Theme.p.accentBar
    palette.highlightedText: "white"

    // The window's shortcuts only fire in the active window. A window manager activates a new
    // window; without one (a bare X server) nobody does, and Ctrl+Enter would do nothing.
    Component.onCompleted: window.requestActivate()

    Binding {
        target: Theme
        property: "colorScheme"
        value: window.app.colorScheme
    }

    // Return presses the focused button; Tab scrolls the control it reaches into view.
    KeyboardFocus {}

    // The hardware window: made on the first request, then shown or raised by every later one.
    property HardwareWindow hardwareWindow: null
    onHardwareRequested: {
        const hw = window.app.hardware ?? null;
        if (!hw)
            return;
        if (!window.hardwareWindow)
            window.hardwareWindow = hardwareWindowMaker.createObject(window, { hw: hw });
        window.hardwareWindow.openWindow();
    }
    // Closing the main window (the quit decision let it) takes the hardware window along.
    onClosing: {
        if (window.hardwareWindow)
            window.hardwareWindow.close();
    }
    Component {
        id: hardwareWindowMaker
        HardwareWindow {}
    }
    // Closed, the hardware window gives the keyboard back: without a window manager nothing else
    // would, and the main window's shortcuts would stay dead until it is clicked.
    Connections {
        target: window.hardwareWindow
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (window.hardwareWindow && !window.hardwareWindow.visible && window.visible)
                window.requestActivate();
        }
    }
    Connections {
        target: window.app
        ignoreUnknownSignals: true
        function onHardwareWindowRequested() {
            window.hardwareRequested();
        }
    }

    RootView {
        id: rootView
        objectName: "rootView"
        anchors.fill: parent
        app: window.app
        onHardwareRequested: window.hardwareRequested()
    }

    QuitQuestion {
        app: window.app
        anchors.centerIn: parent
    }

    Shortcut {
        objectName: "settingsShortcut"
        sequences: [ShortcutKeys.settings]
        context: Qt.WindowShortcut
        onActivated: window.app.settingsSection = "folders"
    }
    Shortcut {
        objectName: "hardwareShortcut"
        sequences: [ShortcutKeys.hardware]
        context: Qt.WindowShortcut
        onActivated: window.hardwareRequested()
    }
    Shortcut {
        objectName: "verifyShortcut"
        sequences: [ShortcutKeys.verifyBackup]
        context: Qt.WindowShortcut
        onActivated: window.app.verifyBackup()
    }
    Shortcut {
        objectName: "startShortcut"
        sequences: [ShortcutKeys.start, ShortcutKeys.startReturn]
        context: Qt.WindowShortcut
        enabled: window.app.canStart
        onActivated: window.app.start()
    }
    Shortcut {
        objectName: "quitShortcut"
        sequences: [ShortcutKeys.quit]
        context: Qt.WindowShortcut
        onActivated: window.close()
    }
}
