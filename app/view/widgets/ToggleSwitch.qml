// An on/off switch of the theme: a pill track in the primary colour when on,
// grey when off, with a round knob. `toggled(value)` reports a flip; the
// owner decides whether `checked` follows (a setting bound to its store).
import QtQuick
import TirnVPN

Item {
    id: root

    property bool checked: false
    property bool busy: false

    signal toggled(bool value)

    implicitWidth: 46
    implicitHeight: 26
    activeFocusOnTab: true
    opacity: enabled ? 1 : 0.5
    Accessible.role: Accessible.CheckBox
    Accessible.checked: checked
    Keys.onSpacePressed: if (!busy) toggled(!checked)

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.checked ? Theme.primary : (Theme.isDark ? "#4A4A4A" : "#D5D5D5")

        Behavior on color {
            ColorAnimation {
                duration: 150
            }
        }
    }

    Rectangle {
        id: knob

        width: root.height - 6
        height: width
        radius: width / 2
        y: 3
        x: root.checked ? root.width - width - 3 : 3
        color: "white"
        border.width: root.activeFocus ? 2 : 0
        border.color: Theme.primary

        Behavior on x {
            NumberAnimation {
                duration: 150
                easing.type: Easing.OutCubic
            }
        }

        Spinner {
            anchors.centerIn: parent
            size: parent.width - 6
            color: Theme.primary
            visible: root.busy
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        enabled: !root.busy
        onClicked: root.toggled(!root.checked)
    }
}
