// The progress dialog: a modal, non-dismissable card with a progress
// indicator (and a line of text when given) over the whole page, shown
// while `running`.
import QtQuick
import TirnVPN

Rectangle {
    id: root

    property bool running: false
    property string text

    anchors.fill: parent
    z: 900
    color: Qt.rgba(0, 0, 0, 0.35)
    visible: running

    // Swallows every press while the call runs.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        preventStealing: true
    }

    Rectangle {
        anchors.centerIn: parent
        width: Math.max(120, line.implicitWidth + 64)
        height: line.visible ? 120 : 96
        radius: Theme.dialogRadius
        color: Theme.surface

        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            y: line.visible ? 24 : (parent.height - height) / 2
            size: 40
            strokeWidth: 3
            color: Theme.primary
        }
        AppText {
            id: line

            anchors.horizontalCenter: parent.horizontalCenter
            y: 80
            text: root.text
            size: 14
            visible: text.length > 0
        }
    }
}
