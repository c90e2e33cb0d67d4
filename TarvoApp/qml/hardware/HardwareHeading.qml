import QtQuick
import QtQuick.Controls.Fusion

// The headline of one section of the hardware window.
Label {
    textFormat: Text.PlainText
    required property color tint
    font.pixelSize: 15
    font.weight: Font.Bold
    color: tint
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
