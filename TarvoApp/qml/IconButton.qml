import QtQuick
import Kestrix

// A small borderless button that shows one symbol; its tool tip is its accessible name.
TarvoButton {
    kind: "ghost"
    buttonHeight: 26
    symbolSize: 13
}
