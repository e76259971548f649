// The standard action button: a rounded box around a centred label, with
// `verticalSpace` above and below it. While `isLoading` it shows a busy
// indicator instead of the label and ignores taps.
import QtQuick
import TirnVPN

Item {
    id: root

    property string text
    property color color: Theme.primary
    property color loaderColor: "black"
    // The label's text style and colour.
    property font style: Theme.outfitMedium
    property color textColor: "white"
    property bool isLoading: false
    property real verticalSpace: 12

    signal tap

    implicitWidth: Math.max(label.implicitWidth + 48, 96)
    implicitHeight: label.implicitHeight + 2 * verticalSpace
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onSpacePressed: if (!isLoading) tap()
    Keys.onReturnPressed: if (!isLoading) tap()

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: root.color
    }

    // Hover and press feedback over the box's own colour.
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "black"
        opacity: mouse.pressed ? 0.14 : (mouse.containsMouse || root.activeFocus ? 0.06 : 0)
    }

    AppText {
        id: label

        objectName: "plainBtnLabel"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 24)
        text: root.text
        textStyle: root.style
        size: root.style.pixelSize
        color: root.textColor
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        visible: !root.isLoading
    }

    Spinner {
        objectName: "plainBtnSpinner"
        anchors.centerIn: parent
        size: Math.min(label.implicitHeight, 20)
        color: root.loaderColor
        strokeWidth: 2
        visible: root.isLoading
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        enabled: !root.isLoading
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tap()
    }
}
