// A check box with its text; a tap on either flips `checked`. `round`
// draws an empty circle that fills with a check (the registration's "I
// acknowledge").
import QtQuick
import TirnVPN

Item {
    id: root

    property bool checked: false
    property string text
    property bool round: false

    signal toggled(bool checked)

    width: parent ? parent.width : 400
    implicitHeight: Math.max(24, label.implicitHeight)
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checked: checked

    Rectangle {
        id: box

        objectName: "checkBox"
        y: (root.height - height) / 2
        width: 22
        height: 22
        radius: root.round ? 11 : 5
        color: root.checked ? Theme.primary : "transparent"
        border.width: root.checked ? 0 : 2
        border.color: Theme.mutedText

        AppIcon {
            anchors.centerIn: parent
            width: 16
            height: 16
            name: "check"
            color: "white"
            strokeWidth: 2.5
            visible: root.checked
        }
    }

    AppText {
        id: label

        x: box.width + 12
        width: root.width - x
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        size: 14
        wrapMode: Text.Wrap
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        // The owner holds the state: it binds `checked` and follows toggled.
        onClicked: root.toggled(!root.checked)
    }
}
