import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Kestrix

// A mock proxy frame: where the frame lines of the crop fall and where the burned-in clip name
// and timecode sit. 16 : 9, as wide as it is given. The crop comes from the renderer's own rule
// (through `form`), so it shows the proportions the proxies will have. Drawn with shapes, no
// shader: the shade outside the crop is one path filled odd-even.
Item {
    id: root
    required property var form
    readonly property rect crop: root.form.crop(root.width, root.height, root.form.frameAspect, root.form.frameScale)
    readonly property bool cropped: root.crop.width > 0 && root.crop.height > 0
    readonly property rect labelFrame: root.cropped ? root.crop : Qt.rect(0, 0, root.width, root.height)
    readonly property real radius: 10
    implicitHeight: Math.round(width * 9 / 16)
    height: implicitHeight
    Accessible.role: Accessible.Graphic
    Accessible.name: ProxyText.previewTitle

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Theme.p.previewBg
    }
    UiText {
        anchors.centerIn: parent
        text: ProxyText.placeholder
        size: 12
        color: Theme.p.previewText
    }

    // The shade: the rounded picture with the crop cut out of it.
    Shape {
        objectName: "previewShade"
        anchors.fill: parent
        visible: root.cropped
        ShapePath {
            fillRule: ShapePath.OddEvenFill
            fillColor: Qt.rgba(0, 0, 0, 0.35)
            strokeWidth: -1
            strokeColor: "transparent"
            startX: root.radius; startY: 0
            PathLine { x: root.width - root.radius; y: 0 }
            PathArc { x: root.width; y: root.radius; radiusX: root.radius; radiusY: root.radius }
            PathLine { x: root.width; y: root.height - root.radius }
            PathArc { x: root.width - root.radius; y: root.height; radiusX: root.radius; radiusY: root.radius }
            PathLine { x: root.radius; y: root.height }
            PathArc { x: 0; y: root.height - root.radius; radiusX: root.radius; radiusY: root.radius }
            PathLine { x: 0; y: root.radius }
            PathArc { x: root.radius; y: 0; radiusX: root.radius; radiusY: root.radius }
            PathMove { x: root.crop.x; y: root.crop.y }
            PathLine { x: root.crop.x + root.crop.width; y: root.crop.y }
            PathLine { x: root.crop.x + root.crop.width; y: root.crop.y + root.crop.height }
            PathLine { x: root.crop.x; y: root.crop.y + root.crop.height }
            PathLine { x: root.crop.x; y: root.crop.y }
        }
    }
    // The frame lines, inside the crop's edge; rounded only where they meet the picture's corners.
    Rectangle {
        objectName: "previewFrameLines"
        visible: root.cropped
        x: root.crop.x
        y: root.crop.y
        width: root.crop.width
        height: root.crop.height
        radius: Math.max(0, root.radius - Math.max(root.crop.x, root.crop.y))
        color: "transparent"
        border.width: 1
        border.color: Theme.p.frameLine
    }

    Item {
        x: root.labelFrame.x
        y: root.labelFrame.y
        width: root.labelFrame.width
        height: root.labelFrame.height
        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: Math.max(root.labelFrame.width * 0.015, 6)
            anchors.rightMargin: Math.max(root.labelFrame.width * 0.015, 6)
            anchors.bottomMargin: Math.max(root.labelFrame.height * 0.04, 6)
            spacing: 8
            BurnLabel {
                objectName: "previewName"
                visible: root.form.burnFilename
                text: ProxyText.sampleName
                Layout.alignment: Qt.AlignBottom
                Layout.minimumWidth: 0
                Layout.fillWidth: false
                Layout.maximumWidth: implicitWidth
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 4
            }
            BurnLabel {
                objectName: "previewTimecode"
                visible: root.form.burnTimecode
                text: ProxyText.sampleTimecode
                Layout.alignment: Qt.AlignBottom
                Layout.minimumWidth: 0
                Layout.maximumWidth: implicitWidth
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: 1
        border.color: Theme.p.lineInput
    }
}
