// The application's line icons, drawn on a 24-unit grid in one colour:
// "shield", "server", "person", "bell", "gear" (each also `filled`), "power",
// "globe", "search", "refresh", "close", "check", "chevronLeft",
// "chevronRight", "chevronDown", "arrowRight".
import QtQuick

Canvas {
    id: root

    property string name
    property bool filled: false
    property color color: "black"
    property real strokeWidth: 2
    // The mark inside a filled shield, gear or server.
    property color accent: "white"

    implicitWidth: 24
    implicitHeight: 24
    antialiasing: true
    onNameChanged: requestPaint()
    onFilledChanged: requestPaint()
    onColorChanged: requestPaint()
    onAccentChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    function shield(ctx) {
        ctx.moveTo(12, 2.5);
        ctx.lineTo(20, 5.5);
        ctx.lineTo(20, 11);
        ctx.bezierCurveTo(20, 16, 16.5, 19.8, 12, 21.5);
        ctx.bezierCurveTo(7.5, 19.8, 4, 16, 4, 11);
        ctx.lineTo(4, 5.5);
        ctx.closePath();
    }

    function roundRect(ctx, x, y, w, h, r) {
        ctx.moveTo(x + r, y);
        ctx.lineTo(x + w - r, y);
        ctx.arcTo(x + w, y, x + w, y + r, r);
        ctx.lineTo(x + w, y + h - r);
        ctx.arcTo(x + w, y + h, x + w - r, y + h, r);
        ctx.lineTo(x + r, y + h);
        ctx.arcTo(x, y + h, x, y + h - r, r);
        ctx.lineTo(x, y + r);
        ctx.arcTo(x, y, x + r, y, r);
        ctx.closePath();
    }

    function gear(ctx) {
        const teeth = 8;
        for (let i = 0; i < teeth * 2; ++i) {
            const a = (Math.PI * i) / teeth - Math.PI / (2 * teeth);
            const r = i % 2 === 0 ? 10 : 7.6;
            const b = a + Math.PI / teeth;
            if (i === 0)
                ctx.moveTo(12 + r * Math.cos(a), 12 + r * Math.sin(a));
            else
                ctx.lineTo(12 + r * Math.cos(a), 12 + r * Math.sin(a));
            ctx.lineTo(12 + r * Math.cos(b), 12 + r * Math.sin(b));
        }
        ctx.closePath();
    }

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const s = Math.min(width, height) / 24;
        ctx.translate((width - 24 * s) / 2, (height - 24 * s) / 2);
        ctx.scale(s, s);
        ctx.strokeStyle = root.color;
        ctx.fillStyle = root.color;
        ctx.lineWidth = root.strokeWidth;
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        ctx.beginPath();
        switch (root.name) {
        case "shield":
            shield(ctx);
            root.filled ? ctx.fill() : ctx.stroke();
            if (root.filled) {
                ctx.strokeStyle = root.accent;
                ctx.beginPath();
                ctx.moveTo(8.5, 12);
                ctx.lineTo(11, 14.5);
                ctx.lineTo(15.5, 9.5);
                ctx.stroke();
            }
            break;
        case "server":
            roundRect(ctx, 3.5, 4, 17, 7, 2);
            roundRect(ctx, 3.5, 13, 17, 7, 2);
            root.filled ? ctx.fill() : ctx.stroke();
            ctx.fillStyle = root.filled ? root.accent : root.color;
            ctx.beginPath();
            ctx.arc(7.5, 7.5, 1.2, 0, Math.PI * 2);
            ctx.arc(7.5, 16.5, 1.2, 0, Math.PI * 2);
            ctx.fill();
            break;
        case "person":
            ctx.arc(12, 8, 4, 0, Math.PI * 2);
            root.filled ? ctx.fill() : ctx.stroke();
            ctx.beginPath();
            ctx.moveTo(4.5, 20.5);
            ctx.bezierCurveTo(4.5, 15.5, 8, 13.5, 12, 13.5);
            ctx.bezierCurveTo(16, 13.5, 19.5, 15.5, 19.5, 20.5);
            ctx.closePath();
            root.filled ? ctx.fill() : ctx.stroke();
            break;
        case "bell":
            ctx.moveTo(6, 16.5);
            ctx.lineTo(6, 11);
            ctx.bezierCurveTo(6, 7.2, 8.6, 4.5, 12, 4.5);
            ctx.bezierCurveTo(15.4, 4.5, 18, 7.2, 18, 11);
            ctx.lineTo(18, 16.5);
            ctx.lineTo(19.5, 18);
            ctx.lineTo(4.5, 18);
            ctx.closePath();
            root.filled ? ctx.fill() : ctx.stroke();
            ctx.beginPath();
            ctx.moveTo(10, 20.5);
            ctx.lineTo(14, 20.5);
            ctx.stroke();
            break;
        case "gear":
            gear(ctx);
            root.filled ? ctx.fill() : ctx.stroke();
            ctx.beginPath();
            ctx.arc(12, 12, 3, 0, Math.PI * 2);
            if (root.filled) {
                ctx.fillStyle = root.accent;
                ctx.fill();
            } else {
                ctx.stroke();
            }
            break;
        case "power":
            ctx.arc(12, 13, 7.5, -Math.PI * 0.3, Math.PI * 1.3);
            ctx.stroke();
            ctx.beginPath();
            ctx.moveTo(12, 3);
            ctx.lineTo(12, 12);
            ctx.stroke();
            break;
        case "globe":
            ctx.arc(12, 12, 9, 0, Math.PI * 2);
            ctx.moveTo(3, 12);
            ctx.lineTo(21, 12);
            ctx.moveTo(12, 3);
            ctx.bezierCurveTo(7.5, 8, 7.5, 16, 12, 21);
            ctx.moveTo(12, 3);
            ctx.bezierCurveTo(16.5, 8, 16.5, 16, 12, 21);
            ctx.stroke();
            break;
        case "search":
            ctx.arc(10.5, 10.5, 6, 0, Math.PI * 2);
            ctx.moveTo(15, 15);
            ctx.lineTo(20, 20);
            ctx.stroke();
            break;
        case "refresh":
            ctx.arc(12, 12, 7.5, -Math.PI * 0.1, Math.PI * 1.6);
            ctx.stroke();
            ctx.beginPath();
            ctx.moveTo(19.8, 5.2);
            ctx.lineTo(19.6, 10.6);
            ctx.lineTo(14.4, 9.6);
            ctx.stroke();
            break;
        case "close":
            ctx.moveTo(6, 6);
            ctx.lineTo(18, 18);
            ctx.moveTo(18, 6);
            ctx.lineTo(6, 18);
            ctx.stroke();
            break;
        case "check":
            ctx.moveTo(5, 12.5);
            ctx.lineTo(10, 17.5);
            ctx.lineTo(19, 7);
            ctx.stroke();
            break;
        case "chevronLeft":
            ctx.moveTo(15, 5);
            ctx.lineTo(8, 12);
            ctx.lineTo(15, 19);
            ctx.stroke();
            break;
        case "chevronRight":
            ctx.moveTo(9, 5);
            ctx.lineTo(16, 12);
            ctx.lineTo(9, 19);
            ctx.stroke();
            break;
        case "chevronDown":
            ctx.moveTo(5, 9);
            ctx.lineTo(12, 16);
            ctx.lineTo(19, 9);
            ctx.stroke();
            break;
        case "arrowRight":
            ctx.moveTo(4, 12);
            ctx.lineTo(19, 12);
            ctx.moveTo(13, 6);
            ctx.lineTo(19, 12);
            ctx.lineTo(13, 18);
            ctx.stroke();
            break;
        }
    }
}
