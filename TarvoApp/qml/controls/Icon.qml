import QtQuick
import Kestrix

// A symbol of the icon set, drawn in one colour. `size` is the size of the glyph in pixels, as a
// font size would give it; the set's files keep a margin of 1/12 on every side, so the image is a
// fifth larger than the glyph. Decorative: the control that holds it carries the accessible name.
Image {
    id: icon
    required property string symbol
    property color tint: Theme.p.text
    property real size: 15
    readonly property int box: Math.round(size * 1.2)
    width: box
    height: box
    sourceSize.width: box
    sourceSize.height: box
    source: Theme.icon(symbol, tint)
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
