// An eye (open: the text is shown) or a struck-through eye.
import QtQuick
import TirnVPN

Canvas {
    id: root

    property bool open: false
    property color color: Theme.mutedText

    implicitWidth: 20
    implicitHeight: 20
    onOpenChanged: requestPaint()
    onColorChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const s = Math.min(width, height) / 24;
        ctx.scale(s, s);
        ctx.strokeStyle = root.color;
        ctx.lineWidth = 1.8;
        ctx.lineCap = "round";
        ctx.beginPath();
        ctx.moveTo(2, 12);
        ctx.quadraticCurveTo(12, 2, 22, 12);
        ctx.quadraticCurveTo(12, 22, 2, 12);
        ctx.stroke();
        ctx.beginPath();
        ctx.arc(12, 12, 3.2, 0, Math.PI * 2);
        ctx.stroke();
        if (!root.open) {
            ctx.beginPath();
            ctx.moveTo(4, 20);
            ctx.lineTo(20, 4);
            ctx.stroke();
        }
    }
}
