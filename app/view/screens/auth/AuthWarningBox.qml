// A tinted box with a warning icon, a title and a text (the PIN screens'
// critical warnings, the deletion notice).
import QtQuick
import TirnVPN

Rectangle {
    id: root

    property string title
    property string text
    property color accent: "#F59E0B"

    width: parent ? parent.width : 400
    implicitHeight: column.implicitHeight + 28
    radius: 12
    color: Qt.rgba(accent.r, accent.g, accent.b, Theme.isDark ? 0.14 : 0.09)
    border.width: 1
    border.color: Qt.rgba(accent.r, accent.g, accent.b, 0.5)

    AuthIcon {
        id: icon

        x: 14
        y: 14
        width: 22
        height: 22
        name: "warning"
        color: root.accent
    }

    Column {
        id: column

        x: icon.x + icon.width + 12
        y: 14
        width: root.width - x - 14
        spacing: 4

        AppText {
            width: parent.width
            text: root.title
            textStyle: Theme.outfitBold
            size: 15
            color: root.accent
            wrapMode: Text.Wrap
            visible: text.length > 0
        }
        AppText {
            width: parent.width
            text: root.text
            size: 13
            wrapMode: Text.Wrap
        }
    }
}
