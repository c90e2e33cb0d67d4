import QtQuick
import QtQuick.Layouts
import Kestrix

// A heading of a settings page: title, explanatory subtitle and, when `hasSwitch`, the switch
// for what it introduces, labelled with its state (`toggled` carries the new state to the page,
// which saves it).
RowLayout {
    id: root
    required property string title
    required property string subtitle
    property bool hasSwitch: false
    property bool isOn: false
    signal toggled(bool on)
    spacing: 16

    ColumnLayout {
        spacing: 4
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        UiText {
            text: root.title
            size: 22
            weight: Font.DemiBold
            color: Theme.p.text
            Accessible.role: Accessible.Heading
            Layout.fillWidth: true
        }
        UiText {
            text: root.subtitle
            size: 14
            color: Theme.p.text2
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
    Item {
        Layout.minimumWidth: 16
    }
    TarvoSwitch {
        id: onSwitch
        objectName: "headingSwitch"
        visible: root.hasSwitch
        // The label says the state the knob shows; a screen reader names the switch by what it
        // turns on and reads its state from the check.
        text: WindowText.switchLabel(onSwitch.checked)
        Accessible.name: root.title
        Layout.alignment: Qt.AlignVCenter
        onToggled: root.toggled(checked)
        // The switch shows the setting, also after a click the model did not take.
        Binding {
            onSwitch.checked: root.isOn
        }
    }
}
