import QtQuick
import QtQuick.Layouts
import Kestrix

// The foot of a finished card: the report, the card folder and the proxies, and the card
// folder's path. Tone "success" on a done card, "neutral" on a problem card.
// The path is read whole: beside the buttons while they leave it room, on a line of its own
// below them when they do not; cut only when even that line is too short, keeping its end (the
// card folder's name).
GridLayout {
    id: row
    objectName: "cardButtons"
    required property var state
    required property var actions
    property string tone: "success"
    readonly property string buttonKind: row.tone === "success" ? "successSoft" : "secondary"
    readonly property bool hasPath: row.state.path !== undefined && row.state.path !== null
    readonly property int buttonCount: (row.state.hasReport === true ? 2 : 0) + (row.state.hasProxies === true ? 1 : 0)
    readonly property real buttonsWidth: (reportButton.visible ? reportButton.implicitWidth + 8 : 0)
                                         + (revealButton.visible ? revealButton.implicitWidth + 8 : 0)
                                         + (proxyButton.visible ? proxyButton.implicitWidth + 8 : 0)
    // The path goes below the buttons when they and the path do not fit on one line.
    readonly property bool pathBelow: row.hasPath && row.buttonCount > 0
                                      && row.width < row.buttonsWidth + 16 + cardPath.implicitWidth
    columnSpacing: 8
    rowSpacing: 6
    // Every cell is placed: a hidden button keeps its cell, at no width.
    columns: 5

    TarvoButton {
        id: reportButton
        objectName: "reportButton"
        visible: row.state.hasReport === true
        text: JobCardText.report
        symbol: "doc.text"
        kind: row.buttonKind
        buttonHeight: 36
        Layout.minimumWidth: implicitWidth
        Layout.row: 0
        Layout.column: 0
        onClicked: row.actions.report()
    }
    TarvoButton {
        id: revealButton
        objectName: "revealButton"
        visible: row.state.hasReport === true
        text: JobCardText.reveal
        symbol: "folder"
        kind: row.buttonKind
        buttonHeight: 36
        Layout.minimumWidth: implicitWidth
        Layout.row: 0
        Layout.column: 1
        onClicked: row.actions.reveal()
    }
    TarvoButton {
        id: proxyButton
        objectName: "proxyButton"
        visible: row.state.hasProxies === true
        text: JobCardText.proxy
        symbol: "play.rectangle"
        kind: row.buttonKind
        buttonHeight: 36
        Layout.minimumWidth: implicitWidth
        Layout.row: 0
        Layout.column: 2
        onClicked: row.actions.proxies()
    }
    // Beside the buttons the path takes what they leave, at its right; the gap is at least 8.
    Item {
        visible: !row.pathBelow
        Layout.preferredWidth: 8
        Layout.minimumWidth: 8
        Layout.fillWidth: !row.hasPath
        Layout.row: 0
        Layout.column: 3
        implicitHeight: 1
    }
    UiText {
        id: cardPath
        objectName: "cardPath"
        visible: row.hasPath
        text: row.hasPath ? row.state.path : ""
        size: 12
        mono: true
        color: row.tone === "success" ? Theme.p.successLabel : Theme.p.text3
        elide: Text.ElideLeft
        horizontalAlignment: row.pathBelow ? Text.AlignLeft : Text.AlignRight
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.row: row.pathBelow ? 1 : 0
        Layout.column: row.pathBelow ? 0 : 4
        Layout.columnSpan: row.pathBelow ? 4 : 1
        Layout.alignment: Qt.AlignVCenter
    }
}
