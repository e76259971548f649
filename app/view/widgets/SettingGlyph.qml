// The line icons of the settings, account and notification screens, on a
// 24-unit grid in one colour: "lock", "key", "alert", "bolt", "bookmark",
// "swap", "block", "layers", "timer", "moon", "trash", "help", "doc",
// "privacy", "info", "camera", "device", "eye", "eyeOff", "logout",
// "refresh", "add", "person", "bellOff", "reset", "back", "chevron",
// "check", "signIn".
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

    function rrect(ctx, x, y, w, h, r) {
        ctx.moveTo(x + r, y);
        ctx.arcTo(x + w, y, x + w, y + h, r);
        ctx.arcTo(x + w, y + h, x, y + h, r);
        ctx.arcTo(x, y + h, x, y, r);
        ctx.arcTo(x, y, x + w, y, r);
        ctx.closePath();
    }
    function circle(ctx, x, y, r) {
        ctx.moveTo(x + r, y);
        ctx.arc(x, y, r, 0, Math.PI * 2);
    }
    function line(ctx, x1, y1, x2, y2) {
        ctx.moveTo(x1, y1);
        ctx.lineTo(x2, y2);
    }
    function dot(ctx, x, y) {
        ctx.stroke();
        ctx.beginPath();
        ctx.arc(x, y, 1.25, 0, Math.PI * 2);
        ctx.fill();
        ctx.beginPath();
    }
    function shield(ctx) {
        ctx.moveTo(12, 2.5);
        ctx.lineTo(20, 5.5);
        ctx.lineTo(20, 11);
        ctx.bezierCurveTo(20, 16, 16.5, 19.8, 12, 21.5);
        ctx.bezierCurveTo(7.5, 19.8, 4, 16, 4, 11);
        ctx.lineTo(4, 5.5);
        ctx.closePath();
    }
    function eye(ctx) {
        ctx.moveTo(2.5, 12);
        ctx.bezierCurveTo(5, 7, 8.5, 5, 12, 5);
        ctx.bezierCurveTo(15.5, 5, 19, 7, 21.5, 12);
        ctx.bezierCurveTo(19, 17, 15.5, 19, 12, 19);
        ctx.bezierCurveTo(8.5, 19, 5, 17, 2.5, 12);
        circle(ctx, 12, 12, 3);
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
        case "lock":
            rrect(ctx, 5, 10.5, 14, 10, 2.5);
            ctx.moveTo(8, 10.5);
            ctx.lineTo(8, 7.5);
            ctx.arc(12, 7.5, 4, Math.PI, 0);
            ctx.lineTo(16, 10.5);
            dot(ctx, 12, 15.5);
            break;
        case "key":
            circle(ctx, 8, 14, 4.5);
            line(ctx, 11.2, 10.8, 20, 2);
            line(ctx, 17, 5, 20, 8);
            line(ctx, 14.5, 7.5, 16.5, 9.5);
            break;
        case "alert":
            shield(ctx);
            line(ctx, 12, 8, 12, 12.5);
            dot(ctx, 12, 16);
            break;
        case "privacy":
            shield(ctx);
            line(ctx, 8.5, 12, 11, 14.5);
            ctx.lineTo(15.5, 9.5);
            break;
        case "bolt":
            ctx.moveTo(13, 2.5);
            ctx.lineTo(5, 13.5);
            ctx.lineTo(11.5, 13.5);
            ctx.lineTo(10.5, 21.5);
            ctx.lineTo(19, 10.5);
            ctx.lineTo(12.5, 10.5);
            ctx.closePath();
            break;
        case "bookmark":
            ctx.moveTo(6.5, 3.5);
            ctx.lineTo(17.5, 3.5);
            ctx.lineTo(17.5, 20.5);
            ctx.lineTo(12, 16.5);
            ctx.lineTo(6.5, 20.5);
            ctx.closePath();
            break;
        case "swap":
            line(ctx, 4, 8, 19, 8);
            line(ctx, 15.5, 4.5, 19, 8);
            line(ctx, 19, 8, 15.5, 11.5);
            line(ctx, 20, 16, 5, 16);
            line(ctx, 8.5, 12.5, 5, 16);
            line(ctx, 5, 16, 8.5, 19.5);
            break;
        case "block":
            circle(ctx, 12, 12, 9);
            line(ctx, 5.6, 18.4, 18.4, 5.6);
            break;
        case "layers":
            ctx.moveTo(12, 3);
            ctx.lineTo(21, 8);
            ctx.lineTo(12, 13);
            ctx.lineTo(3, 8);
            ctx.closePath();
            ctx.moveTo(3, 12.5);
            ctx.lineTo(12, 17.5);
            ctx.lineTo(21, 12.5);
            ctx.moveTo(3, 16.5);
            ctx.lineTo(12, 21.5);
            ctx.lineTo(21, 16.5);
            break;
        case "timer":
            circle(ctx, 12, 13.5, 7.5);
            line(ctx, 12, 13.5, 12, 9.5);
            line(ctx, 12, 13.5, 15, 15);
            line(ctx, 9.5, 2.5, 14.5, 2.5);
            break;
        case "moon":
            ctx.moveTo(19.5, 14.5);
            ctx.bezierCurveTo(16, 16.5, 9.5, 15.5, 8.5, 10);
            ctx.bezierCurveTo(8, 7.5, 8.6, 5.4, 10, 3.6);
            ctx.bezierCurveTo(5.6, 4.5, 2.9, 8.8, 3.6, 13.3);
            ctx.bezierCurveTo(4.4, 18.1, 8.9, 21.4, 13.7, 20.6);
            ctx.bezierCurveTo(16.3, 20.2, 18.4, 18.6, 19.5, 14.5);
            ctx.closePath();
            break;
        case "trash":
            line(ctx, 4, 6.5, 20, 6.5);
            ctx.moveTo(9, 6.5);
            ctx.lineTo(9, 3.5);
            ctx.lineTo(15, 3.5);
            ctx.lineTo(15, 6.5);
            ctx.moveTo(6, 6.5);
            ctx.lineTo(7, 20.5);
            ctx.lineTo(17, 20.5);
            ctx.lineTo(18, 6.5);
            line(ctx, 10, 10.5, 10, 16.5);
            line(ctx, 14, 10.5, 14, 16.5);
            break;
        case "help":
            circle(ctx, 12, 12, 9);
            ctx.moveTo(9.2, 9.3);
            ctx.bezierCurveTo(9.5, 6.2, 14.8, 6.2, 14.8, 9.4);
            ctx.bezierCurveTo(14.8, 11.6, 12, 11.6, 12, 14);
            dot(ctx, 12, 17);
            break;
        case "doc":
            ctx.moveTo(6, 3);
            ctx.lineTo(14, 3);
            ctx.lineTo(19, 8);
            ctx.lineTo(19, 21);
            ctx.lineTo(6, 21);
            ctx.closePath();
            ctx.moveTo(14, 3);
            ctx.lineTo(14, 8);
            ctx.lineTo(19, 8);
            line(ctx, 9, 13, 16, 13);
            line(ctx, 9, 17, 14, 17);
            break;
        case "info":
            circle(ctx, 12, 12, 9);
            line(ctx, 12, 11, 12, 16.5);
            dot(ctx, 12, 7.8);
            break;
        case "camera":
            rrect(ctx, 3, 7, 18, 13, 2.5);
            ctx.moveTo(8, 7);
            ctx.lineTo(9.5, 4.5);
            ctx.lineTo(14.5, 4.5);
            ctx.lineTo(16, 7);
            circle(ctx, 12, 13.5, 3.5);
            break;
        case "device":
            rrect(ctx, 3, 4.5, 18, 12, 2);
            line(ctx, 8, 20, 16, 20);
            line(ctx, 12, 16.5, 12, 20);
            break;
        case "eye":
            eye(ctx);
            break;
        case "eyeOff":
            eye(ctx);
            line(ctx, 4, 4, 20, 20);
            break;
        case "logout":
            ctx.moveTo(10, 4);
            ctx.lineTo(5, 4);
            ctx.lineTo(5, 20);
            ctx.lineTo(10, 20);
            line(ctx, 9.5, 12, 20, 12);
            line(ctx, 16.5, 8.5, 20, 12);
            line(ctx, 20, 12, 16.5, 15.5);
            break;
        case "signIn":
            ctx.moveTo(14, 4);
            ctx.lineTo(19, 4);
            ctx.lineTo(19, 20);
            ctx.lineTo(14, 20);
            line(ctx, 4, 12, 14.5, 12);
            line(ctx, 11, 8.5, 14.5, 12);
            line(ctx, 14.5, 12, 11, 15.5);
            break;
        case "refresh":
            ctx.arc(12, 12, 8, -Math.PI * 0.35, Math.PI * 1.5);
            ctx.moveTo(16.6, 3.2);
            ctx.lineTo(17, 5.6);
            ctx.lineTo(14.6, 6.2);
            break;
        case "reset":
            ctx.arc(12, 12, 8, Math.PI * 1.35, Math.PI * 1.0, false);
            ctx.moveTo(7.4, 3.2);
            ctx.lineTo(7, 5.6);
            ctx.lineTo(9.4, 6.2);
            break;
        case "add":
            circle(ctx, 12, 12, 9);
            line(ctx, 12, 8, 12, 16);
            line(ctx, 8, 12, 16, 12);
            break;
        case "person":
            circle(ctx, 12, 8, 4);
            ctx.moveTo(4.5, 20.5);
            ctx.bezierCurveTo(4.5, 15.5, 8, 13.5, 12, 13.5);
            ctx.bezierCurveTo(16, 13.5, 19.5, 15.5, 19.5, 20.5);
            break;
        case "bellOff":
            ctx.moveTo(6, 16.5);
            ctx.lineTo(6, 11);
            ctx.bezierCurveTo(6, 7.2, 8.6, 4.5, 12, 4.5);
            ctx.bezierCurveTo(15.4, 4.5, 18, 7.2, 18, 11);
            ctx.lineTo(18, 16.5);
            ctx.lineTo(19.5, 18);
            ctx.lineTo(4.5, 18);
            ctx.closePath();
            line(ctx, 10, 20.5, 14, 20.5);
            line(ctx, 3.5, 3.5, 20.5, 20.5);
            break;
        case "back":
            line(ctx, 19, 12, 5, 12);
            line(ctx, 11, 6, 5, 12);
            line(ctx, 5, 12, 11, 18);
            break;
        case "chevron":
            line(ctx, 9, 5.5, 15.5, 12);
            ctx.lineTo(9, 18.5);
            break;
        case "check":
            line(ctx, 5, 12.5, 10, 17.5);
            ctx.lineTo(19, 7);
            break;
        }
        ctx.stroke();
    }
}
