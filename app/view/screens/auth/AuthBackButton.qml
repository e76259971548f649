// A flat button with a left arrow and a word ("Back", "Re-enter PIN").
import QtQuick
import TirnVPN

Item {
    id: root

    property string text: "Back"
    property bool enabled: true

    signal tap

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 36
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.Button
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.primaryTint
        opacity: mouse.containsMouse ? 1 : 0
    }

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 4

        AppIcon {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            name: "chevronLeft"
            color: Theme.text
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textStyle: Theme.outfitMedium
            size: 15
        }
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        enabled: root.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tap()
    }
}
