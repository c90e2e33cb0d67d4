pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The Queue tab: the empty queue or the cards of the jobs in the column's order, then today's
// backups.
ScrollView {
    id: scroll
    required property var app
    objectName: "queueScroll"
    contentWidth: availableWidth
    clip: true

    // The card to bring into view (the column's choice: a verify-backup job just started, or its
    // result, which lands below the finished cards): the list scrolls until the card lies in
    // view, once its row is laid out, and then says so.
    property string cardToShow: ""
    signal cardShown(string id)
    onCardToShowChanged: if (scroll.cardToShow !== "") reveal.begin()
    Component.onCompleted: if (scroll.cardToShow !== "") reveal.begin()

    // Scrolls the least that brings the row of that card into view (its top, when it is taller
    // than the view); true when it lies there.
    function bringIntoView(id: string): bool {
        const flick = scroll.contentItem as Flickable;
        if (!flick) return false;
        for (let i = 0; i < cards.count; ++i) {
            const row = cards.itemAt(i);
            if (!row || row.cardId !== id) continue;
            if (row.height <= 0) return false;
            const top = row.mapToItem(flick.contentItem, 0, 0).y;
            const bottom = top + row.height;
            const view = flick.height;
            let y = flick.contentY;
            if (bottom > y + view) y = bottom - view;
            if (top < y) y = top;
            y = Math.max(0, Math.min(y, flick.contentHeight - view));
            flick.contentY = y;
            return top >= flick.contentY - 0.5 && Math.min(bottom, top + view) <= flick.contentY + view + 0.5;
        }
        return false;
    }

    Timer {
        id: reveal
        // The row comes, moves and grows as the model refreshes and the layout polishes: the
        // scroll is checked a few times until it holds, within a few seconds.
        property int tries: 0
        property int held: 0
        function begin() {
            tries = 0;
            held = 0;
            restart();
        }
        interval: 50
        repeat: true
        onTriggered: {
            const id = scroll.cardToShow;
            if (id === "" || ++tries > 100) {
                stop();
                return;
            }
            held = scroll.bringIntoView(id) ? held + 1 : 0;
            if (held >= 3) {
                stop();
                scroll.cardShown(id);
            }
        }
    }

    ColumnLayout {
        x: 28
        width: scroll.availableWidth - 56
        spacing: 18

        EmptyQueue {
            visible: (scroll.app.jobCount ?? 0) === 0
            app: scroll.app
            Layout.fillWidth: true
        }
        Repeater {
            id: cards
            model: scroll.app.jobs ?? null
            // The card sits in a row of the column's width: its own width follows its content
            // (chips that wrap), which the column must not read back.
            delegate: Item {
                id: row
                required property var model
                readonly property string cardId: row.model.id
                Layout.fillWidth: true
                implicitHeight: jobCard.implicitHeight
                JobCard {
                    id: jobCard
                    width: row.width
                    app: scroll.app
                    itemId: row.model.id
                    kind: row.model.kind
                    revision: row.model.revision
                }
            }
        }
        TodaySection {
            visible: (scroll.app.todayDay ?? {}).title !== undefined
            app: scroll.app
            day: scroll.app.todayDay ?? {}
            Layout.fillWidth: true
            Layout.topMargin: 4
        }
        Item {
            Layout.preferredHeight: 28 - 18
        }
    }
}
