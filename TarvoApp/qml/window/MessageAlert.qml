import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The application's message as an alert, shown while the model holds a message; "OK" (also by
// Return or Enter, as the default button it is drawn as) or Escape dismiss it. It is modal to the
// window, above everything in it, and the window comes to the front with the keyboard when it
// opens: a message told while another window was in front (a report that nothing opens, from a
// click whose program never came) must not wait unseen behind it, holding the window's keys.
Dialog {
    id: alert
    required property var app
    objectName: "messageAlert"
    modal: true
    focus: true
    visible: alert.app.hasMessage === true
    closePolicy: Popup.CloseOnEscape
    padding: 20
    width: 380
    title: WindowText.productName
    onClosed: if (alert.app.hasMessage) alert.app.dismissMessage()
    // The keyboard starts on OK, so that Return presses it (the window presses the focused button).
    onOpened: {
        const window = alert.parent ? alert.parent.Window.window : null;
        if (window) {
            window.raise();
            window.requestActivate();
        }
        okButton.forceActiveFocus();
    }

    background: Rectangle {
        color: Theme.p.panel
        border.color: Theme.p.lineStrong
        radius: 12
    }
    header: UiText {
        text: alert.title
        size: 15
        weight: Font.DemiBold
        padding: 20
        bottomPadding: 0
    }
    contentItem: UiText {
        objectName: "messageText"
        text: alert.app.message
        size: 13
        color: Theme.p.textSoft
        wrapMode: Text.WordWrap
    }
    footer: RowLayout {
        // The window's Start keys reach the alert while it is open (the window's own shortcuts
        // wait behind a modal alert): they answer it as OK does, rather than being lost.
        Shortcut {
            objectName: "messageStartKeys"
            sequences: [ShortcutKeys.start, ShortcutKeys.startReturn]
            context: Qt.WindowShortcut
            enabled: alert.opened
            onActivated: alert.app.dismissMessage()
        }
        Item {
            Layout.fillWidth: true
        }
        TarvoButton {
            id: okButton
            objectName: "messageOk"
            kind: "primary"
            buttonHeight: 34
            text: WindowText.ok
            Layout.margins: 20
            Layout.topMargin: 0
            onClicked: alert.app.dismissMessage()
        }
    }
}
