import QtQuick
import QtQuick.Layouts
import Kestrix

// The help text under a control of a settings page: wraps to the row's width, never cut.
UiText {
    size: 12
    color: Theme.p.text3
    wrapMode: Text.WordWrap
    Layout.fillWidth: true
}
