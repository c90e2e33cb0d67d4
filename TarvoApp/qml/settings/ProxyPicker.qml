pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import Kestrix

// A pop-up picker of the proxy page. `items` lists {value, label}; the picker shows the item
// whose value is `selection`, or `otherText` when none is. A choice emits `picked` with the
// item's value and the caller's model answers through `selection`: a choice the model does not
// take (a cancelled file panel) leaves the picker on what is stored.
ComboBox {
    id: control
    required property var items
    property string selection: ""
    property string otherText: ""
    property string accessibleName: ""
    // The width of the widest item, so that the picker keeps its size whatever it shows.
    readonly property real widestLabel: widest.implicitWidth
    signal picked(string value)

    model: control.items
    textRole: "label"
    valueRole: "value"
    currentIndex: control.count > 0 ? control.indexOfValue(control.selection) : -1
    displayText: control.currentIndex >= 0 ? control.currentText : control.otherText
    implicitWidth: control.widestLabel + leftPadding + rightPadding + 20
    implicitHeight: 30
    leftPadding: 10
    rightPadding: 10
    font.family: Theme.textFont
    font.pixelSize: 13
    Accessible.role: Accessible.ComboBox
    Accessible.name: control.accessibleName
    Accessible.description: control.displayText

    onActivated: function(index) {
        const value = control.valueAt(index)
        // The shown item always follows the stored choice, also when it is not taken.
        control.currentIndex = Qt.binding(function() { return control.count > 0 ? control.indexOfValue(control.selection) : -1 })
        control.picked(value)
    }

    Column {
        id: widest
        opacity: 0
        Repeater {
            model: control.items
            UiText {
                required property var modelData
                text: modelData.label
                Accessible.ignored: true
            }
        }
    }

    background: Rectangle {
        radius: 7
        color: Theme.p.input
        border.width: 1
        border.color: Theme.p.lineInput
    }
    contentItem: UiText {
        text: control.displayText
        color: Theme.p.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }
    indicator: Shape {
        x: control.width - width - 9
        y: (control.height - height) / 2
        width: 8
        height: 12
        ShapePath {
            strokeColor: Theme.p.text2
            strokeWidth: 1.4
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            startX: 0.5; startY: 4.5
            PathLine { x: 4; y: 1 }
            PathLine { x: 7.5; y: 4.5 }
            PathMove { x: 0.5; y: 7.5 }
            PathLine { x: 4; y: 11 }
            PathLine { x: 7.5; y: 7.5 }
        }
    }
    delegate: ItemDelegate {
        id: entry
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 28
        highlighted: control.highlightedIndex === index
        Accessible.role: Accessible.ListItem
        Accessible.name: modelData.label
        contentItem: UiText {
            text: entry.modelData.label
            color: entry.highlighted ? Theme.p.text : Theme.p.textSoft
            weight: control.currentIndex === entry.index ? Font.DemiBold : Font.Normal
            verticalAlignment: Text.AlignVCenter
            Accessible.ignored: true
        }
        background: Rectangle {
            radius: 5
            color: entry.highlighted ? Theme.p.accentSoft2 : "transparent"
        }
    }
    popup: Popup {
        y: control.height + 2
        width: Math.max(control.width, control.widestLabel + 40)
        implicitHeight: Math.min(contentItem.implicitHeight + 8, 360)
        padding: 4
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
        }
        background: Rectangle {
            radius: 8
            color: Theme.p.raised
            border.width: 1
            border.color: Theme.p.lineStrong
        }
    }
    FocusRing {
        shown: control.visualFocus
        cornerRadius: 7
    }
}
