import QtQuick
import Kestrix

// A text of a queue card that a person may select and copy: it wraps to as many lines as it
// needs, or stops after maxLines (0: no limit), and is read out as plain text. In a layout, give
// it `Layout.preferredHeight: shownHeight`.
TextEdit {
    id: note
    property int size: 13
    property int maxLines: 0
    // TextEdit has no line limit of its own: the box keeps the first maxLines lines and clips the rest.
    readonly property real shownHeight: maxLines > 0 && lineCount > maxLines
                                        ? Math.ceil(implicitHeight * maxLines / lineCount) : implicitHeight
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    font.family: Theme.textFont
    font.pixelSize: size
    color: Theme.p.text
    selectionColor: Theme.p.accentSoft
    selectedTextColor: Theme.p.text
    clip: maxLines > 0
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
