import QtQuick
import QtQuick.Layouts
import Kestrix

// One transfer of a running card's speed table: the card read or one destination, its share,
// its speed, and the link it goes through with how much of the link it uses.
Item {
    id: view
    objectName: "transferRow"
    required property var row
    // The last row carries no separator.
    property bool last: false
    // The width of the badge and the name, the same in every row of the table so that the bars
    // line up: the table makes it as wide as its longest name needs, within bounds.
    property real nameWidth: 150
    readonly property bool hasNumber: view.row.number !== undefined && view.row.number !== null
    readonly property bool hasLink: view.row.link !== undefined && view.row.link !== null
    readonly property bool hasLinkUse: view.row.linkUse !== undefined && view.row.linkUse !== null
    // A destination that failed during the run: its reason, in the row, while the others go on.
    readonly property string problem: view.row.problem ?? ""
    readonly property string tip: view.row.tooltip ?? ""
    implicitHeight: lines.implicitHeight + 24
    Accessible.role: Accessible.Row
    readonly property string name: view.row.name ?? ""
    readonly property string rate: view.row.rate ?? ""
    Accessible.name: view.name + ", " + view.rate
    Accessible.description: view.problem.length > 0 ? view.problem : view.tip

    HoverHandler {
        id: hover
    }
    ToolTipArea {
        text: view.tip
        hovered: hover.hovered
    }

    ColumnLayout {
        id: lines
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        spacing: 6

        RowLayout {
            spacing: 16
            Layout.fillWidth: true
            RowLayout {
                spacing: 8
                Layout.preferredWidth: view.nameWidth
                Layout.maximumWidth: view.nameWidth
                Layout.minimumWidth: view.nameWidth
                NumberBadge {
                    visible: view.hasNumber
                    number: view.hasNumber ? view.row.number : 0
                    size: 18
                }
                Item {
                    visible: !view.hasNumber
                    implicitWidth: 18
                    implicitHeight: 18
                    Icon {
                        anchors.centerIn: parent
                        symbol: "sdcard"
                        size: 12
                        tint: Theme.p.textSoft
                    }
                }
                // A name too long for its column takes more lines, never loses a part: two disks
                // whose names differ in their middle are told apart (a failed one above all). It
                // wraps between its words and after its own separators ("_", "-", "."); only a
                // word wider than the whole column is broken inside, and only a name past three
                // lines is cut at its end.
                UiText {
                    objectName: "transferName"
                    text: JobCardText.wrappableName(view.name)
                    // Read aloud as the name it is, without the marks that let it wrap.
                    Accessible.name: view.name
                    size: 14
                    color: Theme.p.textSoft
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
            }
            ThinBar {
                objectName: "transferBar"
                barHeight: 6
                segments: [{fraction: view.row.share ?? 0, color: view.problem.length > 0 ? Theme.p.danger : Theme.p.accentBar}]
                Layout.fillWidth: true
            }
            UiText {
                objectName: "transferRate"
                text: view.rate
                size: 13
                mono: true
                color: view.problem.length > 0 ? Theme.p.dangerText : Theme.p.text
                horizontalAlignment: Text.AlignRight
                Layout.preferredWidth: 90
                Layout.minimumWidth: 90
                Layout.maximumWidth: 90
            }
        }

        UiText {
            objectName: "problemText"
            visible: view.problem.length > 0
            text: view.problem
            size: 12
            color: Theme.p.dangerText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 26
        }

        RowLayout {
            objectName: "linkLine"
            visible: view.hasLink
            spacing: 8
            Layout.fillWidth: true
            Layout.leftMargin: 26
            Icon {
                symbol: "cable.connector"
                size: 10
                tint: Theme.p.text3
            }
            UiText {
                objectName: "linkText"
                text: view.hasLink ? view.row.link : ""
                size: 12
                color: Theme.p.text3
                elide: Text.ElideMiddle
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            Item {
                implicitWidth: 8
                implicitHeight: 1
            }
            UiText {
                objectName: "linkUse"
                visible: view.hasLinkUse && text.length > 0
                text: view.hasLinkUse ? JobCardText.linkUseText(view.row.linkUse) : ""
                size: 11
                mono: true
                color: view.hasLinkUse && JobCardText.linkUseWarns(view.row.linkUse) ? Theme.p.warn : Theme.p.text3
            }
        }
    }

    Rectangle {
        objectName: "rowSeparator"
        visible: !view.last
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.p.rowLine
    }
}
