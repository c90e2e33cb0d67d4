import QtQuick
import Kestrix

// A rounded outline of dashes (4 drawn, 3 left out) without fill, behind its contents. Painted
// on a canvas: no shader effects, so the software renderer draws it the same.
Item {
    id: box
    property real radius: 12
    readonly property color stroke: Theme.p.dashedLine
    onStrokeChanged: outline.requestPaint()

    Canvas {
        id: outline
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.strokeStyle = box.stroke;
            ctx.lineWidth = 1;
            ctx.setLineDash([4, 3]);
            ctx.beginPath();
            ctx.roundedRect(0.5, 0.5, width - 1, height - 1, box.radius, box.radius);
            ctx.stroke();
        }
    }
}
