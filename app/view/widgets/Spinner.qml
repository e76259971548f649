// A small busy indicator: a three-quarter ring turning.
import QtQuick

Item {
    id: root

    property color color: "black"
    property real strokeWidth: 2
    property int size: 18

    implicitWidth: size
    implicitHeight: size

    Canvas {
        id: ring

        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.lineWidth = root.strokeWidth;
            ctx.lineCap = "round";
            ctx.strokeStyle = root.color;
            const r = Math.min(width, height) / 2 - root.strokeWidth;
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5);
            ctx.stroke();
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: root.visible
        }
    }

    onColorChanged: ring.requestPaint()
}
