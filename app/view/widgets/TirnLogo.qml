// The brand mark: a shield with the name beside it (`compact`: the shield
// alone, in a rounded square). `onDark` draws the name for a dark ground.
import QtQuick
import TirnVPN

Item {
    id: root

    property bool compact: false
    property bool onDark: Theme.isDark
    property real markSize: 40
    property color markColor: Theme.primary
    property color glyphColor: "white"

    implicitWidth: compact ? markSize : mark.width + 10 + name.implicitWidth
    implicitHeight: markSize

    Rectangle {
        id: mark

        width: root.markSize
        height: root.markSize
        radius: root.markSize * 0.25
        color: root.markColor

        AppIcon {
            anchors.centerIn: parent
            width: parent.width * 0.62
            height: width
            name: "shield"
            filled: true
            color: root.glyphColor
            accent: root.markColor
            strokeWidth: 1.5
        }
    }

    AppText {
        id: name

        anchors.left: mark.right
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        visible: !root.compact
        text: "TirnVPN"
        textStyle: Theme.outfitBold
        size: Math.round(root.markSize * 0.58)
        color: root.onDark ? "white" : "#101820"
    }
}
