pragma ComponentBehavior: Bound
import QtQuick
import Kestrix

// A thin bar filled from the left by coloured segments, a list of {fraction, color}. Each
// fraction is clamped to 0...1 of the bar's width; the filled part is rounded at its two outer
// ends and straight at the joints.
Item {
    id: root
    property real barHeight: 4
    property var segments: []
    property color track: Theme.p.track
    readonly property var widths: segments.map(s => root.width * Math.max(0, Math.min(1, s.fraction)))
    readonly property real filled: widths.reduce((a, b) => a + b, 0)
    readonly property real cap: Math.min(filled, height)
    implicitHeight: barHeight
    height: barHeight

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.track
    }
    // The rounded ends take the colours of the first and last segment; between them the
    // segments are drawn straight, clipped so that the caps show at the ends.
    Rectangle {
        visible: root.segments.length > 0 && root.filled > 0
        width: root.cap
        height: root.height
        radius: height / 2
        color: root.segments.length > 0 ? root.segments[0].color : "transparent"
    }
    Rectangle {
        visible: root.segments.length > 0 && root.filled > 0
        x: root.filled - root.cap
        width: root.cap
        height: root.height
        radius: height / 2
        color: root.segments.length > 0 ? root.segments[root.segments.length - 1].color : "transparent"
    }
    Item {
        x: root.cap / 2
        width: Math.max(0, root.filled - root.cap)
        height: root.height
        clip: true
        Row {
            x: -root.cap / 2
            Repeater {
                model: root.segments.length
                Rectangle {
                    required property int index
                    height: root.height
                    width: root.widths[index]
                    color: root.segments[index].color
                }
            }
        }
    }
}
