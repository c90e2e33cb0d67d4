import QtQuick
import Kestrix

// The proxy page of the settings screen: the form, and beside it (from 860 wide) or under it
// the burn-in aside.
AdaptiveColumns {
    id: root
    required property var app
    objectName: "settingsProxyPage"
    threshold: 860
    asideWidth: 380
    spacing: 32
    Accessible.role: Accessible.Pane
    Accessible.name: ProxyText.title

    ProxyForm {
        objectName: "proxyForm"
        form: root.app.proxyForm
    }
    ProxyAside {
        objectName: "proxyAside"
        form: root.app.proxyForm
    }
}
