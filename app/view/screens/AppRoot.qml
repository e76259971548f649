// The root of the window: the page background, the current page and the
// message card above everything. The host sizes it to the window.
import QtQuick
import TirnVPN

Rectangle {
    id: root

    color: Theme.background

    ThemePreview {
        anchors.fill: parent
    }

    SnakeBarHost {
        anchors.fill: parent
    }
}
