import QtQuick
import QtQuick.Layouts
import Kestrix

// A job card's name on one line. An append's or a finish's name ends in what the job does
// (" · append", " · finish"): a line too short for the whole name cuts the card's name before that
// end and keeps the end whole, so that the card still says what the job does.
RowLayout {
    id: line
    // The whole name, its end included, and that end (empty for a job of any other kind).
    required property string name
    property string nameEnd: ""
    property int size: 14
    readonly property string nameStart: line.nameEnd.length > 0 && line.name.endsWith(line.nameEnd)
                                        ? line.name.slice(0, line.name.length - line.nameEnd.length)
                                        : line.name
    // The width the name takes whole.
    readonly property real wholeWidth: cardName.implicitWidth + (cardNameSuffix.visible ? cardNameSuffix.implicitWidth : 0)
    spacing: 0

    UiText {
        id: cardName
        objectName: "cardName"
        text: line.nameStart
        size: line.size
        weight: Font.DemiBold
        elide: Text.ElideRight
        // Whole pixels: a box a fraction narrower than the text would cut it.
        Layout.fillWidth: true
        Layout.preferredWidth: Math.ceil(implicitWidth)
        Layout.maximumWidth: Math.ceil(implicitWidth)
        Layout.minimumWidth: 0
        Accessible.name: line.name
    }
    UiText {
        id: cardNameSuffix
        objectName: "cardNameSuffix"
        visible: line.nameEnd.length > 0
        text: line.nameEnd
        size: line.size
        weight: Font.DemiBold
        Layout.minimumWidth: Math.ceil(implicitWidth)
        Accessible.ignored: true
    }
    Item {
        Layout.fillWidth: true
    }
}
