import QtQuick
import QtQuick.Layouts
import Kestrix

// The foot of a finished card: the report, the card folder and the proxies, and the card
// folder's path. Tone "success" on a done card, "neutral" on a problem card.
RowLayout {
    id: row
    objectName: "cardButtons"
    required property var state
    required property var actions
    property string tone: "success"
    readonly property string buttonKind: row.tone === "success" ? "successSoft" : "secondary"
    readonly property bool hasPath: row.state.path !== undefined && row.state.path !== null
    spacing: 8

    TarvoButton {
        objectName: "reportButton"
        visible: row.state.hasReport === true
        text: JobCardText.report
        symbol: "doc.text"
        kind: row.buttonKind
        buttonHeight: 36
        Layout.minimumWidth: implicitWidth
        onClicked: row.actions.report()
    }
    TarvoButton {
        objectName: "revealButton"
        visible: row.state.hasReport === true
        text: JobCardText.reveal
        symbol: "folder"
        kind: row.buttonKind
        buttonHeight: 36
        Layout.minimumWidth: implicitWidth
        onClicked: row.actions.reveal()
    }
    TarvoButton {
        objectName: "proxyButton"
        visible: row.state.hasProxies === true
        text: JobCardText.proxy
        symbol: "play.rectangle"
        kind: row.buttonKind
        buttonHeight: 36
        Layout.minimumWidth: implicitWidth
        onClicked: row.actions.proxies()
    }
    // The path takes what the buttons leave and shortens in its middle; the gap is at least 8.
    Item {
        Layout.preferredWidth: 8
        Layout.minimumWidth: 8
        Layout.fillWidth: !row.hasPath
        implicitHeight: 1
    }
    UiText {
        objectName: "cardPath"
        visible: row.hasPath
        text: row.hasPath ? row.state.path : ""
        size: 12
        mono: true
        color: row.tone === "success" ? Theme.p.successLabel : Theme.p.text3
        elide: Text.ElideMiddle
        horizontalAlignment: Text.AlignRight
        Layout.fillWidth: true
        Layout.minimumWidth: 0
    }
}
