import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The application's message as an alert, shown while the model holds a message; "OK" (also by
// Return or Enter, as the default button it is drawn as) or Escape dismiss it.
Dialog {
    id: alert
    required property var app
    objectName: "messageAlert"
    modal: true
    visible: alert.app.hasMessage === true
    closePolicy: Popup.CloseOnEscape
    padding: 20
    width: 380
    title: WindowText.productName
    onClosed: if (alert.app.hasMessage) alert.app.dismissMessage()
    // The keyboard starts on OK, so that Return presses it (the window presses the focused button).
    onOpened: okButton.forceActiveFocus()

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
