import QtQuick
import Kestrix

// A rounded rectangle drawn as a dashed outline without fill, behind the box's content.
Item {
    id: box
    property real radius: 12
    property color lineColor: Theme.p.dashedLine
    onWidthChanged: outline.requestPaint()
    onHeightChanged: outline.requestPaint()
    onLineColorChanged: outline.requestPaint()

    Canvas {
        id: outline
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.strokeStyle = box.lineColor;
            ctx.lineWidth = 1;
            ctx.setLineDash([4, 3]);
            const r = box.radius;
            const w = width - 1;
            const h = height - 1;
            ctx.beginPath();
            ctx.roundedRect(0.5, 0.5, w, h, r, r);
            ctx.stroke();
        }
    }
}
