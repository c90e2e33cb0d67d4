import QtQuick
import QtQuick.Controls.Fusion

// The field in which the user names one USB port. It loads the stored name when it comes on
// screen and hands every change to the model, which stores it and rewords drives and advice.
TextField {
    id: field
    required property var hw
    required property string connectorId
    required property string portLabel
    required property string tip
    placeholderText: field.hw.texts.namePlaceholder
    font.pixelSize: 13
    selectByMouse: true
    Accessible.role: Accessible.EditableText
    Accessible.name: field.portLabel
    Accessible.description: field.tip
    ToolTip.text: field.tip
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600

    HoverHandler {
        id: hover
    }
    Component.onCompleted: {
        field.text = field.hw.loadPortName(field.connectorId)
        // The style's placeholder would read tags as markup; every text here is shown as it is.
        for (let i = 0; i < field.children.length; ++i)
            if (field.children[i].textFormat !== undefined) field.children[i].textFormat = Text.PlainText
    }
    onTextEdited: field.hw.renamePort(field.connectorId, field.text)
}
