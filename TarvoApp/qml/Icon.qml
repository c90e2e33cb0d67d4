import QtQuick
import Kestrix

// A symbol of the icon set, drawn in one colour at a size in pixels. Decorative: the control
// that holds it carries the accessible name.
Image {
    id: icon
    required property string symbol
    property color tint: Theme.p.text
    property real size: 15
    width: size
    height: size
    sourceSize.width: Math.ceil(size)
    sourceSize.height: Math.ceil(size)
    source: Theme.icon(symbol, tint)
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.ignored: true
}
