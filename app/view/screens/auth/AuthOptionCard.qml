// A card that leads somewhere: an icon, a title, a line and a chevron.
import QtQuick
import TirnVPN

Item {
    id: root

    property string title
    property string text
    property string icon

    signal tap

    width: parent ? parent.width : 400
    implicitHeight: Math.max(72, column.implicitHeight + 32)
    Accessible.role: Accessible.Button
    Accessible.name: title

    SoftShadow {
        anchors.fill: parent
        radius: Theme.cardRadius
        elevation: Theme.cardElevation
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.cardRadius
        color: mouse.containsMouse ? Qt.tint(Theme.surface, Theme.primaryTint) : Theme.surface
        border.width: Theme.isDark ? 0 : 1
        border.color: Theme.divider
    }

    Rectangle {
        id: badge

        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: 20
        color: Theme.primaryTint

        AppIcon {
            anchors.centerIn: parent
            width: 22
            height: 22
            visible: root.icon !== "lock"
            name: visible ? root.icon : ""
            color: Theme.primary
        }
        AuthIcon {
            anchors.centerIn: parent
            width: 22
            height: 22
            visible: root.icon === "lock"
            name: visible ? root.icon : ""
            color: Theme.primary
        }
    }

    Column {
        id: column

        x: badge.x + badge.width + 14
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - x - 44
        spacing: 2

        AppText {
            width: parent.width
            text: root.title
            textStyle: Theme.outfitBold
            size: 16
            wrapMode: Text.Wrap
        }
        AppText {
            width: parent.width
            text: root.text
            size: 13
            color: Theme.mutedText
            wrapMode: Text.Wrap
        }
    }

    AppIcon {
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        name: "chevronRight"
        color: Theme.mutedText
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tap()
    }
}
