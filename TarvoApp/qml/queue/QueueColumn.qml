pragma ComponentBehavior: Bound
import QtQuick
import QtQml.Models
import QtQuick.Layouts
import Kestrix

// The right column of the working screen: the Queue and Card history tabs with their actions,
// then either the job cards followed by today's backups, or the card history by day.
Rectangle {
    id: column
    required property var app
    readonly property bool onHistory: column.app.queueTab === "history"
    readonly property bool anyTicked: (column.app.summarySelection ?? []).length > 0
    color: Theme.p.bg
    Accessible.role: Accessible.Pane

    // A "Verify backup" the user starts is shown where it is seen: its card, once the picker has
    // closed (on the Queue tab, which is opened for it), and its result, which lands below the
    // finished cards. The list brings the card into view; a result that ends while the Card
    // history is open is shown when the Queue tab opens again.
    property string cardToShow: ""
    property var verifiesSeen: ({})
    function showCard(id: string, openQueue: bool) {
        column.cardToShow = id;
        if (openQueue && column.onHistory) column.app.queueTab = "queue";
    }
    Instantiator {
        model: column.app ? (column.app.jobs ?? null) : null
        delegate: QtObject {
            id: work
            required property var model
            readonly property bool ended: work.model.phase === "done" || work.model.phase === "failed"
                                          || work.model.phase === "cancelled"
            // The first sight of a verify-backup job is the one the user has just started.
            function note() {
                if (work.model.kind !== "verify") return;
                const key = work.model.id;
                const was = column.verifiesSeen[key];
                const now = work.ended ? "ended" : "started";
                if (was === now || was === "ended") return;
                column.verifiesSeen[key] = now;
                column.showCard(key, was === undefined);
            }
            onEndedChanged: work.note()
            Component.onCompleted: work.note()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            id: header
            objectName: "queueHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.topMargin: 22
            Layout.bottomMargin: 18
            spacing: 4

            QueueTabButton {
                id: queueTab
                objectName: "queueTab"
                text: QueueText.queueTab
                selected: !column.onHistory
                count: column.app.queueTabCount ?? 0
                onClicked: column.app.queueTab = "queue"
            }
            QueueTabButton {
                id: historyTab
                objectName: "historyTab"
                text: QueueText.historyTab
                selected: column.onHistory
                onClicked: column.app.queueTab = "history"
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 8
            }

            RowLayout {
                id: actions
                spacing: 4
                // The room the tabs leave, and the row's width with "Clear selection" as text; the
                // icon takes its place when the text does not fit.
                readonly property real room: column.width - 56 - queueTab.implicitWidth - historyTab.implicitWidth - 8
                                             - 3 * header.spacing
                readonly property real wideWidth: (column.anyTicked ? clearText.implicitWidth + spacing : 0)
                                                  + (summaryButton.visible ? summaryButton.implicitWidth + spacing : 0)
                                                  + (dayButton.visible ? dayButton.implicitWidth + spacing : 0)
                                                  + (clearFinished.visible ? clearFinished.implicitWidth + spacing : 0)
                readonly property bool compact: wideWidth - spacing > room

                TarvoButton {
                    id: clearText
                    objectName: "clearSelection"
                    visible: column.anyTicked && !actions.compact
                    kind: "ghost"
                    buttonHeight: 32
                    text: QueueText.clearSelection
                    onClicked: column.app.clearSummarySelection()
                }
                IconButton {
                    objectName: "clearSelectionIcon"
                    visible: column.anyTicked && actions.compact
                    symbol: "xmark"
                    toolTip: QueueText.clearSelection
                    implicitWidth: 32
                    implicitHeight: 32
                    onClicked: column.app.clearSummarySelection()
                }
                TarvoButton {
                    id: summaryButton
                    objectName: "summaryReport"
                    visible: column.onHistory
                    enabled: column.anyTicked && !column.app.makingSummary
                    kind: "ghost"
                    buttonHeight: 32
                    text: column.app.summaryButtonText ?? ""
                    toolTip: QueueText.summaryTip
                    onClicked: column.app.makeSummaryReport()
                }
                TarvoButton {
                    id: dayButton
                    objectName: "dayReport"
                    visible: column.onHistory
                    kind: "ghost"
                    buttonHeight: 32
                    text: QueueText.dayReport
                    onClicked: column.app.dayReportOnRequest()
                }
                TarvoButton {
                    id: clearFinished
                    objectName: "clearFinished"
                    visible: !column.onHistory && (column.app.hasFinishedWork ?? false)
                    kind: "ghost"
                    buttonHeight: 32
                    text: QueueText.clearFinished
                    onClicked: column.app.clearFinished()
                }
            }
        }

        // Only the tab shown exists. The model is handed over as the view is made, so that no
        // binding of the view ever sees it missing.
        Loader {
            id: content
            objectName: "queueContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            function show() {
                if (!column.app) {
                    content.source = "";
                    return;
                }
                content.setSource(column.onHistory ? "CardHistoryTab.qml" : "QueueList.qml", { "app": column.app });
            }
            Component.onCompleted: content.show()
            onLoaded: {
                if (column.onHistory) return;
                const list = content.item;
                list.cardToShow = Qt.binding(() => column.cardToShow);
                list.cardShown.connect(id => {
                    if (column.cardToShow === id) column.cardToShow = "";
                });
            }
        }
    }

    Connections {
        target: column
        function onOnHistoryChanged() {
            content.show();
        }
        function onAppChanged() {
            content.show();
        }
    }
}
