// The head of a sign-in or security page: an icon in a tinted circle (or
// the logo), the title and a line under it, centred.
import QtQuick
import TirnVPN

Column {
    id: root

    property string title
    property string subtitle
    // An AppIcon or AuthIcon name, "logo" for the brand mark, "" for none.
    property string icon: "logo"
    property bool compact: false
    property color iconColor: Theme.primary

    width: parent ? parent.width : 400
    spacing: compact ? 6 : 10

    Item {
        width: parent.width
        height: root.icon === "" ? 0 : (root.compact ? 48 : 64)
        visible: root.icon !== ""

        TirnLogo {
            anchors.centerIn: parent
            visible: root.icon === "logo"
            markSize: root.compact ? 40 : 48
        }

        Rectangle {
            anchors.centerIn: parent
            visible: root.icon !== "logo"
            width: root.compact ? 48 : 64
            height: width
            radius: width / 2
            color: Theme.primaryTint

            AppIcon {
                anchors.centerIn: parent
                width: parent.width * 0.5
                height: width
                visible: !own.visible
                name: visible ? root.icon : ""
                color: root.iconColor
            }
            AuthIcon {
                id: own

                anchors.centerIn: parent
                width: parent.width * 0.5
                height: width
                visible: ["lock", "key", "warning", "trash", "error"].indexOf(root.icon) >= 0
                name: visible ? root.icon : ""
                color: root.iconColor
            }
        }
    }

    AppText {
        objectName: "headerTitle"
        width: parent.width
        text: root.title
        textStyle: Theme.outfitBold
        size: root.compact ? 22 : 26
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    AppText {
        width: parent.width
        text: root.subtitle
        size: 14
        color: Theme.mutedText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: text.length > 0
    }
}
