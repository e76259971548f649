// The security pages' own line icons on a 24-unit grid: "lock", "key",
// "warning", "trash", "copy", "save", "error".
import QtQuick

Canvas {
    id: root

    property string name
    property color color: "black"
    property real strokeWidth: 2

    implicitWidth: 24
    implicitHeight: 24
    antialiasing: true
    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const s = Math.min(width, height) / 24;
        ctx.scale(s, s);
        ctx.strokeStyle = root.color;
        ctx.fillStyle = root.color;
        ctx.lineWidth = root.strokeWidth;
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        ctx.beginPath();
        switch (root.name) {
        case "lock":
            ctx.rect(5, 11, 14, 10);
            ctx.moveTo(8, 11);
            ctx.lineTo(8, 7.5);
            ctx.arc(12, 7.5, 4, Math.PI, 0);
            ctx.lineTo(16, 11);
            ctx.moveTo(12, 15);
            ctx.lineTo(12, 17);
            break;
        case "key":
            ctx.arc(7.5, 14.5, 4, 0, Math.PI * 2);
            ctx.moveTo(10.5, 11.5);
            ctx.lineTo(20, 2);
            ctx.moveTo(16, 6);
            ctx.lineTo(19, 9);
            ctx.moveTo(18, 4);
            ctx.lineTo(21, 7);
            break;
        case "warning":
            ctx.moveTo(12, 3);
            ctx.lineTo(22, 20.5);
            ctx.lineTo(2, 20.5);
            ctx.closePath();
            ctx.moveTo(12, 9);
            ctx.lineTo(12, 14);
            ctx.moveTo(12, 17.2);
            ctx.lineTo(12, 17.4);
            break;
        case "trash":
            ctx.moveTo(3, 6);
            ctx.lineTo(21, 6);
            ctx.moveTo(9, 6);
            ctx.lineTo(9, 3);
            ctx.lineTo(15, 3);
            ctx.lineTo(15, 6);
            ctx.moveTo(5, 6);
            ctx.lineTo(6, 21);
            ctx.lineTo(18, 21);
            ctx.lineTo(19, 6);
            ctx.moveTo(10, 10);
            ctx.lineTo(10, 17);
            ctx.moveTo(14, 10);
            ctx.lineTo(14, 17);
            break;
        case "copy":
            ctx.rect(8, 8, 12, 13);
            ctx.moveTo(5, 16);
            ctx.lineTo(4, 16);
            ctx.lineTo(4, 3);
            ctx.lineTo(16, 3);
            ctx.lineTo(16, 5);
            break;
        case "save":
            ctx.moveTo(12, 3);
            ctx.lineTo(12, 15);
            ctx.moveTo(7, 10);
            ctx.lineTo(12, 15);
            ctx.lineTo(17, 10);
            ctx.moveTo(4, 17);
            ctx.lineTo(4, 21);
            ctx.lineTo(20, 21);
            ctx.lineTo(20, 17);
            break;
        case "error":
            ctx.arc(12, 12, 10, 0, Math.PI * 2);
            ctx.moveTo(12, 7);
            ctx.lineTo(12, 13);
            ctx.moveTo(12, 16.5);
            ctx.lineTo(12, 16.7);
            break;
        }
        ctx.stroke();
    }
}
