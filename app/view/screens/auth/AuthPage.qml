// The frame of the sign-in and account-security pages: the page background,
// a form column at most 480 wide (centred, scrolling when taller than the
// window), an optional back button at the top left and the closing line
// "Your privacy, protected" at the bottom.
import QtQuick
import TirnVPN

Rectangle {
    id: root

    default property alias content: body.content
    property alias spacing: body.spacing
    // Empty: no back button.
    property string backText
    property bool showFooter: true
    readonly property bool isCompactHeight: body.isCompactHeight
    readonly property alias body: body

    signal back

    color: Theme.background

    ScrollablePageBody {
        id: body

        anchors.fill: parent
        anchors.topMargin: root.backText.length > 0 ? 52 : 0
        anchors.bottomMargin: root.showFooter ? 36 : 0
        spacing: 14
    }

    AuthBackButton {
        objectName: "backButton"
        x: 20
        y: 14
        text: root.backText
        visible: root.backText.length > 0
        onTap: root.back()
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        spacing: 6
        visible: root.showFooter

        AppIcon {
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "shield"
            color: Theme.mutedText
            strokeWidth: 2
        }
        AppText {
            text: "Your privacy, protected"
            size: 12
            color: Theme.mutedText
        }
    }
}
