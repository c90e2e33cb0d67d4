import QtQuick
import Kestrix

// A check box of a settings page: it shows `value` and reports a click through `changedTo`;
// the page writes the setting, and the box follows the model also after a click it refused.
TarvoCheckbox {
    id: box
    required property bool value
    signal changedTo(bool on)
    onToggled: box.changedTo(box.checked)
    Binding {
        box.checked: box.value
    }
}
