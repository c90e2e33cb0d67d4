import QtQuick
import Kestrix

// One row of the queue: the card of a backup job or of a verify-backup job. A job's card is
// picked by the kind of its record and re-read from the model whenever the job or the model
// announces a change; while the kind stays the same the card is kept and only given the new
// record, so that a button being pressed survives a status tick.
Item {
    id: card
    required property var app
    required property string itemId
    required property string kind

    readonly property JobCardActions actions: JobCardActions {
        app: card.app
        itemId: card.itemId
    }
    // The file of the card being shown ("" while the item has gone).
    property string shownFile: ""
    // The required properties arrive one by one; the card is read once all are there.
    property bool ready: false
    // The row's revision in the queue's list: it grows when something outside the card's own
    // item changed. A card in the list is re-read on its own item's change and on that, and not
    // on every announcement of the model (the status tick announces one three times a second,
    // and a finished card must cost nothing then). A card outside a list (-1) has only the
    // model's announcement to go by.
    property int revision: -1

    // The card itself carries the accessible name and role; the container adds none. The card
    // takes the width it is given (its wrapped texts follow the width), so it asks for none.
    implicitHeight: loader.item ? loader.implicitHeight : 0

    function record(): var {
        return card.kind === "verify" ? card.app.verifyCard(card.itemId) : card.app.jobCard(card.itemId)
    }

    function fileFor(record: var): string {
        // An empty record: the item has left the queue.
        if (Object.keys(record).length === 0) return ""
        if (card.kind === "verify") return "VerifyCard.qml"
        switch (record.kind) {
        case "waiting": return "WaitingCard.qml"
        case "running": return "RunningCard.qml"
        case "done": return "DoneCard.qml"
        case "problem":
        case "failed":
        case "cancelled": return "ProblemCard.qml"
        }
        return ""
    }

    function reload() {
        const record = card.record()
        const file = card.fileFor(record)
        if (file === card.shownFile && loader.item) {
            loader.item.state = record
            return
        }
        card.shownFile = file
        if (file.length === 0) {
            loader.source = ""
        } else if (card.kind === "verify") {
            loader.setSource(file, {state: record, app: card.app, itemId: card.itemId})
        } else {
            loader.setSource(file, {state: record, actions: card.actions})
        }
    }

    Loader {
        id: loader
        objectName: "jobCardLoader"
        anchors.left: parent.left
        anchors.right: parent.right
    }

    Connections {
        target: card.app
        function onJobItemChanged(id: string) {
            if (id === card.itemId) card.reload()
        }
        function onStateChanged() {
            if (card.revision < 0) card.reload()
        }
    }

    Component.onCompleted: {
        card.ready = true
        card.reload()
    }
    // A row handed another item reads that one.
    onItemIdChanged: if (card.ready) card.reload()
    onKindChanged: if (card.ready) card.reload()
    onRevisionChanged: if (card.ready) card.reload()
}
