// The top row of a page pushed over the main frame: a back arrow (when the
// page can go back), the title and, on the right, the page's own controls.
import QtQuick
import TirnVPN

Item {
    id: root

    property string title
    property bool showBack: true
    default property alias trailing: trailingRow.data

    signal back

    implicitHeight: 64

    Rectangle {
        id: backButton

        objectName: "backButton"
        visible: root.showBack
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: 20
        color: backTap.containsMouse ? Theme.primaryTint : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: "Back"

        SettingGlyph {
            anchors.centerIn: parent
            width: 22
            height: 22
            name: "back"
            color: Theme.text
        }

        MouseArea {
            id: backTap

            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.back()
        }
    }

    AppText {
        objectName: "pageTitle"
        anchors.left: root.showBack ? backButton.right : parent.left
        anchors.leftMargin: root.showBack ? 8 : 32
        anchors.right: trailingRow.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        textStyle: Theme.outfitBold
        size: 22
        elide: Text.ElideRight
    }

    Row {
        id: trailingRow

        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.divider
    }
}
