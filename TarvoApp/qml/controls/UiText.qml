import QtQuick
import Kestrix

// A text a person reads: the theme's text font at a size in pixels, read out by screen readers.
// Always plain: names of files, folders, volumes and devices come from outside and may hold
// anything, tags included, and are shown exactly as they are.
Text {
    textFormat: Text.PlainText
    property int size: 13
    property int weight: Font.Normal
    property bool mono: false
    color: Theme.p.text
    font.family: mono ? Theme.monoFont : Theme.textFont
    font.pixelSize: size
    font.weight: weight
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
