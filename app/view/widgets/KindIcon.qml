// The icon of a message kind: "i" in a circle (info), a check mark in a
// circle (success), a warning triangle (warning), "!" in a circle (error).
import QtQuick
import TirnVPN

Canvas {
    id: root

    property int kind: MySnakeBar.Info
    property color color: "black"

    implicitWidth: 24
    implicitHeight: 24
    onKindChanged: requestPaint()
    onColorChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const s = Math.min(width, height) / 24;
        ctx.scale(s, s);
        ctx.strokeStyle = root.color;
        ctx.fillStyle = root.color;
        ctx.lineWidth = 2;
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        ctx.beginPath();
        if (root.kind === MySnakeBar.Warning) {
            ctx.moveTo(12, 3);
            ctx.lineTo(22, 20.5);
            ctx.lineTo(2, 20.5);
            ctx.closePath();
        } else {
            ctx.arc(12, 12, 10, 0, Math.PI * 2);
        }
        ctx.stroke();
        ctx.beginPath();
        if (root.kind === MySnakeBar.Success) {
            ctx.moveTo(7.5, 12.5);
            ctx.lineTo(10.5, 15.5);
            ctx.lineTo(16.5, 9);
            ctx.stroke();
        } else if (root.kind === MySnakeBar.Info) {
            ctx.moveTo(12, 11);
            ctx.lineTo(12, 17);
            ctx.stroke();
            ctx.beginPath();
            ctx.arc(12, 7.5, 1.25, 0, Math.PI * 2);
            ctx.fill();
        } else {
            const top = root.kind === MySnakeBar.Warning ? 9 : 7;
            ctx.moveTo(12, top);
            ctx.lineTo(12, top + 5.5);
            ctx.stroke();
            ctx.beginPath();
            ctx.arc(12, top + 9, 1.25, 0, Math.PI * 2);
            ctx.fill();
        }
    }
}
