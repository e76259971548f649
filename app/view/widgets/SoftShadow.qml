// A soft shadow under a rounded box, as stacked fading outlines, so every
// scene-graph back end (the software one included) draws it the same.
// Fill the box it belongs to and place it before the box.
import QtQuick
import TirnVPN

Item {
    id: root

    property real radius: 12
    // Like a material elevation: how far the shadow spreads and drops.
    property int elevation: 2

    Repeater {
        model: Math.max(1, Math.min(root.elevation, 6)) + 1
        Rectangle {
            required property int index
            readonly property real spread: index + 1

            x: -spread
            y: -spread + Math.ceil(root.elevation / 2)
            width: root.width + 2 * spread
            height: root.height + 2 * spread
            radius: root.radius + spread
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, (Theme.isDark ? 0.28 : 0.05) / spread)
        }
    }
}
