// One row of a settings card: an icon in a tinted square, a title, a grey
// subtitle and, on the right, a switch (`toggle`), a chevron (when it has an
// action) or a value text.
import QtQuick
import TirnVPN

Item {
    id: root

    property string icon
    property string title
    property string subtitle
    property bool toggle: false
    property bool checked: false
    property bool busy: false
    property bool actionable: !toggle && value.length === 0
    property string value
    property color accent: Theme.primary
    property color titleColor: Theme.text
    property bool showDivider: true

    signal toggled(bool value)
    signal tapped

    width: parent ? parent.width : 400
    implicitHeight: Math.max(64, texts.implicitHeight + 24)
    Accessible.role: toggle ? Accessible.CheckBox : Accessible.Button
    Accessible.name: title

    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: 10
        color: rowTap.containsMouse && (root.actionable || root.toggle) ? Theme.primaryTint
                                                                      : "transparent"
    }

    Rectangle {
        id: tile

        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 38
        height: 38
        radius: 10
        color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, Theme.isDark ? 0.18 : 0.12)

        SettingGlyph {
            anchors.centerIn: parent
            width: 20
            height: 20
            name: root.icon
            color: root.accent
        }
    }

    Column {
        id: texts

        anchors.left: tile.right
        anchors.leftMargin: 14
        anchors.right: trailing.left
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        AppText {
            objectName: "rowTitle"
            width: parent.width
            text: root.title
            textStyle: Theme.outfitMedium
            size: 15
            color: root.titleColor
            wrapMode: Text.Wrap
        }
        AppText {
            objectName: "rowSubtitle"
            width: parent.width
            text: root.subtitle
            size: 13
            color: Theme.mutedText
            wrapMode: Text.Wrap
            lineHeight: 1.1
            visible: text.length > 0
        }
    }

    Item {
        id: trailing

        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: root.toggle ? toggleSwitch.width : (root.value.length > 0 ? valueText.implicitWidth : 20)
        height: 26

        ToggleSwitch {
            id: toggleSwitch

            objectName: "rowSwitch"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.toggle
            checked: root.checked
            busy: root.busy
            onToggled: value => root.toggled(value)
        }
        SettingGlyph {
            anchors.centerIn: parent
            width: 18
            height: 18
            name: "chevron"
            color: Theme.mutedText
            visible: root.actionable
        }
        AppText {
            id: valueText

            anchors.verticalCenter: parent.verticalCenter
            text: root.value
            size: 14
            color: Theme.mutedText
            visible: root.value.length > 0
        }
    }

    MouseArea {
        id: rowTap

        anchors.fill: parent
        anchors.rightMargin: root.toggle ? trailing.width + 16 : 0
        hoverEnabled: true
        enabled: root.actionable || root.toggle
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.toggle ? root.toggled(!root.checked) : root.tapped()
    }

    Rectangle {
        anchors.bottom: parent.bottom
        x: 66
        width: parent.width - 66 - 16
        height: 1
        color: Theme.divider
        visible: root.showDivider
    }
}
