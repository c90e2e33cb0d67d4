pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// The backed-up cards of one day in a rounded panel, one row each: the summary-report tick, the
// card name and its files and disks, size, time, and the status in its tone's colour.
//
// A busy day holds thousands of cards, and a row is a dozen items with tool tips: making them all
// at once holds up the window's first frame and every change of the day. So the panel takes the
// full height of all its rows (the scroll bar stays true), while only the rows in or near the
// visible part of the enclosing scroll view exist; scrolling makes the others as they come into
// view and lets go of those that leave it. Every row has the same height, so a row's place follows
// from its index alone: the height the day's widest verdict and widest files-and-disks line wrap
// to. The verdict says whether the card may be formatted, and the disks where the card is: both
// are read in full, never cut short.
Rectangle {
    id: panel
    required property var app
    required property var rows
    radius: 12
    color: Theme.p.panel
    border.width: 1
    border.color: Theme.p.line
    implicitHeight: panel.rows.length * panel.rowHeight
    Accessible.role: Accessible.List

    // The height of every row, taken from a row that is never shown, so that it follows the fonts;
    // 0 until that row is laid out. That row shows the day's widest verdict and widest line of
    // files and disks at the width every row gives them.
    readonly property real rowHeight: ruler.measured ? ruler.implicitHeight : 0
    function widest(key, metrics) {
        let widest = "";
        let most = -1;
        for (const entry of panel.rows) {
            const w = metrics.advanceWidth(entry[key] ?? "");
            if (w > most) {
                most = w;
                widest = entry[key] ?? "";
            }
        }
        return widest;
    }
    readonly property string widestStatus: panel.widest("status", statusMetrics)
    readonly property string widestDetail: panel.widest("detail", detailMetrics)
    FontMetrics {
        id: statusMetrics
        font.family: Theme.textFont
        font.pixelSize: 13
    }
    FontMetrics {
        id: detailMetrics
        font.family: Theme.textFont
        font.pixelSize: 12
    }
    // The scroll view the panel sits in, and the panel's top in its content.
    readonly property Flickable view: {
        for (let it = panel.parent; it; it = it.parent)
            if (it instanceof Flickable)
                return it as Flickable;
        return null;
    }
    readonly property real rowsTop: {
        let y = 0;
        for (let it = panel; it && it !== panel.view?.contentItem; it = it.parent)
            y += it.y;
        return y;
    }
    // The row that holds the keyboard stays, even scrolled away, so that the focus is not lost
    // and Tab goes on from it.
    property int focusRow: -1

    // The first and last row to make: those in view and half a screen beyond each edge, so that a
    // short scroll finds its rows already there, and so that Tab always has the next row to go to
    // (the window scrolls the control that Tab reaches into view, which makes the rows beyond it).
    // Without a scroll view around the panel, every row.
    function range() {
        const n = panel.rows.length;
        const h = panel.rowHeight;
        const v = panel.view;
        if (h <= 0 || n === 0)
            return [0, -1];
        if (!v)
            return [0, n - 1];
        const margin = Math.max(v.height / 2, 4 * h);
        const top = v.contentY - panel.rowsTop - margin;
        const bottom = v.contentY + v.height - panel.rowsTop + margin;
        return [Math.max(0, Math.floor(top / h)), Math.min(n - 1, Math.ceil(bottom / h) - 1)];
    }
    // One binding for the whole range, so that the rows are never made for half-updated edges.
    readonly property string wanted: {
        const r = panel.range();
        return r[0] + ":" + r[1] + ":" + panel.focusRow;
    }
    onWantedChanged: panel.sync()
    Component.onCompleted: panel.sync()

    // Stands in for a row that the list no longer holds while the panel catches up.
    readonly property var blank: ({ id: "", cardName: "", detail: "", size: "", time: "", status: "",
                                     tone: "text2", canDismiss: false })

    // Brings the made rows to the range and the keyboard's row, in index order, adding and
    // removing only what differs, so that the rows that stay are kept as they are.
    function sync() {
        const r = panel.range();
        const want = [];
        for (let i = r[0]; i <= r[1]; ++i)
            want.push(i);
        const f = panel.focusRow;
        if (f >= 0 && f < panel.rows.length && (f < r[0] || f > r[1])) {
            if (f < r[0])
                want.unshift(f);
            else
                want.push(f);
        }
        let k = 0;
        for (const row of want) {
            while (k < shown.count && shown.get(k).row < row)
                shown.remove(k);
            if (k < shown.count && shown.get(k).row === row) {
                ++k;
                continue;
            }
            shown.insert(k, { row: row });
            ++k;
        }
        if (shown.count > k)
            shown.remove(k, shown.count - k);
    }

    ListModel {
        id: shown
    }

    // One card's row: `entry` is its entry of the day, `place` its index in the day.
    component RowView: Item {
        id: rowItem
        required property var entry
        required property int place
        width: panel.width
        implicitHeight: line.implicitHeight + 22
        readonly property bool measured: line.implicitHeight > 0
        // Tells the panel while the keyboard is in this row.
        readonly property bool holdsFocus: tick.activeFocus || dismiss.activeFocus
        // A narrow row (the narrowest window) gives the name and its files and disks the whole
        // first line, and the verdict, size and time the second: side by side each would wrap
        // in the middle of its words.
        readonly property bool narrow: rowItem.width < 600

        GridLayout {
            id: line
            x: 16
            y: 11
            width: rowItem.width - 32
            columns: 6
            columnSpacing: 12
            rowSpacing: 6

            TarvoCheckbox {
                id: tick
                Layout.row: 0
                Layout.column: 0
                objectName: "historyTick"
                hoverEnabled: true
                Accessible.name: QueueText.selectTip
                Accessible.description: rowItem.entry.cardName
                // A cancelled backup backed up no card: nothing of it goes into a summary. Its
                // place stays, so that the rows line up.
                enabled: rowItem.entry.selectable !== false
                opacity: enabled ? 1 : 0
                Accessible.ignored: !enabled
                onToggled: panel.app.setInSummary(rowItem.entry.id, checked)
                // The box follows the model also after a click has set it.
                Binding {
                    tick.checked: panel.app.summarySelection.indexOf(rowItem.entry.id) >= 0
                }
                ToolTipArea {
                    text: QueueText.selectTip
                    hovered: tick.hovered
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.row: 0
                Layout.column: 1
                Layout.columnSpan: rowItem.narrow ? 4 : 1
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                UiText {
                    text: rowItem.entry.cardName
                    size: 14
                    weight: Font.DemiBold
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
                // The files and the disks wrap rather than being cut: a disk's name is where
                // the card is.
                UiText {
                    objectName: "historyDetail"
                    text: rowItem.entry.detail
                    size: 12
                    color: Theme.p.text3
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            UiText {
                objectName: "historySize"
                Layout.row: rowItem.narrow ? 1 : 0
                Layout.column: rowItem.narrow ? 3 : 2
                Layout.alignment: rowItem.narrow ? Qt.AlignTop : Qt.AlignVCenter
                text: rowItem.entry.size
                size: 14
                color: Theme.p.text2
                elide: Text.ElideRight
                Layout.preferredWidth: 78
            }
            UiText {
                objectName: "historyTime"
                Layout.row: rowItem.narrow ? 1 : 0
                Layout.column: 4 - (rowItem.narrow ? 0 : 1)
                Layout.alignment: rowItem.narrow ? Qt.AlignTop : Qt.AlignVCenter
                text: rowItem.entry.time
                size: 14
                color: Theme.p.text2
                elide: Text.ElideRight
                Layout.preferredWidth: 52
            }
            // The verdict wraps rather than being cut: the row is as tall as the day's widest one
            // needs. It shares the width with the card's name and files.
            UiText {
                id: status
                objectName: "historyStatus"
                Layout.row: rowItem.narrow ? 1 : 0
                Layout.column: rowItem.narrow ? 1 : 4
                Layout.columnSpan: rowItem.narrow ? 2 : 1
                text: rowItem.entry.status
                size: 13
                color: Theme.p[rowItem.entry.tone]
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }
            IconButton {
                id: dismiss
                objectName: "historyDismiss"
                Layout.row: 0
                Layout.column: 5
                visible: rowItem.entry.canDismiss === true
                symbol: "xmark"
                toolTip: QueueText.dismissTip
                onClicked: panel.app.dismissHistoryEntry(rowItem.entry.id)
            }
        }
        Rectangle {
            objectName: "historyRowLine"
            visible: rowItem.place < panel.rows.length - 1
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.p.rowLine
        }
    }

    RowView {
        id: ruler
        // With its dismiss button, so that the height holds for every row.
        entry: ({ id: "", cardName: "", detail: panel.widestDetail, size: "", time: "", status: panel.widestStatus,
                  tone: "text2", canDismiss: true })
        place: 0
        visible: false
        Accessible.ignored: true
    }

    Item {
        id: list
        width: panel.width
        height: panel.height

        Repeater {
            model: shown
            delegate: RowView {
                id: shownRow
                required property int row
                objectName: "historyRow"
                place: shownRow.row
                entry: panel.rows[shownRow.row] ?? panel.blank
                y: shownRow.row * panel.rowHeight
                height: panel.rowHeight
                Accessible.role: Accessible.ListItem
                Accessible.name: shownRow.entry.cardName
                onHoldsFocusChanged: {
                    if (shownRow.holdsFocus)
                        panel.focusRow = shownRow.row;
                    else if (panel.focusRow === shownRow.row)
                        panel.focusRow = -1;
                }
            }
        }
    }
}
