pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The settings screen, shown inside the main window in place of the working screen: a header
// with Back and Done, the sidebar of the seven pages and the scrolling page of the current one.
// It keeps nothing: every page writes straight into the model, which saves at once, so leaving
// by Back, Done or Escape neither saves nor discards anything.
Rectangle {
    id: page
    property var app: null
    signal hardwareRequested()
    readonly property var form: page.app ? (page.app.settingsForm ?? null) : null
    readonly property string current: page.app && page.app.settingsSection.length > 0 ? page.app.settingsSection : "folders"
    color: Theme.p.bg
    Accessible.role: Accessible.Pane
    Accessible.name: page.form ? page.form.texts.screenTitle : ""

    // Each page by its file name ("SettingsFoldersPage.qml", the proxy page among them), given
    // the model as it is created.
    readonly property string pageFile: page.form ? "Settings" + page.current.charAt(0).toUpperCase() + page.current.slice(1) + "Page.qml" : ""
    onPageFileChanged: page.showPage()
    Component.onCompleted: page.showPage()

    function showPage() {
        area.contentY = 0;
        if (page.pageFile.length === 0) pageLoader.source = "";
        else pageLoader.setSource(page.pageFile, {"app": page.app});
    }

    function leave() {
        page.app.settingsSection = "";
    }

    // Escape leaves the screen, unless a pop-up of the page is open: then it closes only that.
    Shortcut {
        objectName: "settingsEscape"
        sequences: ["Esc"]
        context: Qt.WindowShortcut
        onActivated: {
            const shown = pageLoader.item;
            if (shown && shown.popupOpen === true) shown.closePopup();
            else page.leave();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The header.
        Rectangle {
            objectName: "settingsHeader"
            color: Theme.p.bgHeader
            Layout.fillWidth: true
            Layout.preferredHeight: 54
            Accessible.role: Accessible.ToolBar
            Accessible.name: page.form ? page.form.texts.screenTitle : ""

            WindowDragArea {
                anchors.fill: parent
            }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                anchors.topMargin: 10
                anchors.bottomMargin: 10
                spacing: 14
                TarvoButton {
                    objectName: "settingsBack"
                    kind: "ghost"
                    symbol: "chevron.left"
                    symbolSize: 12
                    text: WindowText.back
                    onClicked: page.leave()
                }
                Rectangle {
                    color: Theme.p.line
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 22
                }
                ColumnLayout {
                    spacing: 0
                    UiText {
                        text: WindowText.productName
                        size: 12
                        color: Theme.p.text3
                    }
                    UiText {
                        text: page.form ? page.form.texts.screenTitle : ""
                        size: 14
                        weight: Font.DemiBold
                        color: Theme.p.text
                        Accessible.role: Accessible.Heading
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 20
                }
                TarvoButton {
                    objectName: "settingsDone"
                    kind: "primary"
                    text: page.form ? page.form.texts.done : ""
                    onClicked: page.leave()
                }
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: Theme.p.line
            }
        }

        RowLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            // The sidebar.
            Rectangle {
                objectName: "settingsSidebar"
                color: Theme.p.panel
                Layout.preferredWidth: 220
                Layout.fillHeight: true
                Accessible.role: Accessible.PageTabList

                ColumnLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    anchors.topMargin: 20
                    anchors.bottomMargin: 20
                    spacing: 2
                    Repeater {
                        model: page.form ? page.form.sections : []
                        SettingsNavItem {
                            required property var modelData
                            key: modelData.key
                            title: modelData.title
                            current: page.current === modelData.key
                            Layout.fillWidth: true
                            onClicked: page.app.settingsSection = modelData.key
                        }
                    }
                    Item {
                        Layout.fillHeight: true
                    }
                }
                Rectangle {
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    anchors.right: parent.right
                    width: 1
                    color: Theme.p.line
                }
            }

            // The page area: only it scrolls.
            Flickable {
                id: area
                objectName: "settingsScroll"
                clip: true
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: width
                contentHeight: pageLoader.height + 26 + 32
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    objectName: "settingsScrollBar"
                    policy: ScrollBar.AsNeeded
                }

                Loader {
                    id: pageLoader
                    objectName: "settingsPageLoader"
                    x: 32
                    y: 26
                    width: Math.min(area.width, 1100) - 64
                    height: implicitHeight
                }
                Connections {
                    target: pageLoader.item
                    ignoreUnknownSignals: true
                    function onHardwareRequested() {
                        page.hardwareRequested();
                    }
                }
            }
        }
    }
}
