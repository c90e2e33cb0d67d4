pragma ComponentBehavior: Bound
import QtQuick
import Kestrix

// The proxy page of the settings screen. It draws the application model's proxy form; a model
// without one (a preview of the window) shows an empty page rather than failing.
Item {
    id: root
    required property var app
    objectName: "settingsProxyPage"
    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height
    Accessible.role: Accessible.Pane
    Accessible.name: ProxyText.title

    Repeater {
        model: root.app.proxyForm ? [root.app.proxyForm] : []
        ProxyColumns {
            required property var modelData
            width: root.width
            form: modelData
        }
    }
}
