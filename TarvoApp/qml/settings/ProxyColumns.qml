import QtQuick
import Kestrix

// The two columns of the proxy page: the form, and beside it (from 860 wide) or under it the
// burn-in aside.
AdaptiveColumns {
    id: root
    required property var form
    objectName: "proxyColumns"
    threshold: 860
    asideWidth: 380
    spacing: 32

    ProxyForm {
        objectName: "proxyForm"
        form: root.form
    }
    ProxyAside {
        objectName: "proxyAside"
        form: root.form
    }
}
