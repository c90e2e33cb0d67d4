import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The question the model asks when the window is closed while an offload is running, with its
// two answers; the model holds the texts and decides what happens.
Dialog {
    id: question
    required property var app
    objectName: "quitQuestion"
    modal: true
    visible: question.app.quitAsking
    closePolicy: Popup.CloseOnEscape
    padding: 20
    width: 400
    title: question.app.quitQuestion
    onRejected: if (question.app.quitAsking) question.app.answerQuit(false)

    background: Rectangle {
        color: Theme.p.panel
        border.color: Theme.p.lineStrong
        radius: 12
    }
    header: UiText {
        text: question.title
        size: 15
        weight: Font.DemiBold
        padding: 20
        bottomPadding: 0
        wrapMode: Text.WordWrap
    }
    contentItem: UiText {
        text: question.app.quitNote
        size: 13
        color: Theme.p.textSoft
        wrapMode: Text.WordWrap
    }
    footer: RowLayout {
        spacing: 10
        Item {
            Layout.fillWidth: true
        }
        TarvoButton {
            objectName: "keepRunning"
            kind: "secondary"
            text: question.app.keepRunningButton
            Layout.bottomMargin: 20
            onClicked: question.app.answerQuit(false)
        }
        TarvoButton {
            objectName: "quitAnyway"
            kind: "danger"
            text: question.app.quitButton
            Layout.bottomMargin: 20
            Layout.rightMargin: 20
            onClicked: question.app.answerQuit(true)
        }
    }
}
