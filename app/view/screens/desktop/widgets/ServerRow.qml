// One row of a server list: a country group's header, a server alone in its
// country (country mode: the country, then the server's name) or a server
// inside an open group (flat, with a separator).
import QtQuick
import TirnVPN

Item {
    id: root

    // The model's row values.
    property int kind: ServerListModel.Single
    property string title
    property string subtitle
    property string flagUrl
    property string country
    property bool expanded
    property bool selected
    property bool groupSelected
    property bool lastInGroup
    // Whether the tunnel is up (the selected row then shows its pill).
    property bool connected
    property string connectedLabel: "Connected"
    property real flagSize: 32
    property real nestedFlagSize: 26

    readonly property bool isHeader: kind === ServerListModel.Group
    readonly property bool isNested: kind === ServerListModel.Nested
    readonly property bool tinted: isHeader ? groupSelected : (selected && !isNested)

    signal tapped

    implicitHeight: isNested ? 52 : (subtitle.length > 0 || isHeader ? 64 : 56)

    // Top-level rows are rounded cards; a header is rounded at the bottom
    // only while its group is closed; nested rows are flat.
    Rectangle {
        id: box

        anchors.fill: parent
        anchors.bottomMargin: root.isNested || (root.isHeader && root.expanded) ? 0 : 8
        radius: root.isNested ? 0 : 12
        color: root.tinted ? Theme.primaryTint
                           : (root.isNested ? (Theme.isDark ? "#191919" : "#FAFAFA")
                                            : (Theme.isDark ? "#1E1E1E" : "#F6F7F8"))

        Rectangle {
            // Squares the bottom corners of an open header.
            visible: root.isHeader && root.expanded
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }

        Rectangle {
            visible: root.isNested && !root.lastInGroup
            anchors.bottom: parent.bottom
            x: 16
            width: parent.width - 32
            height: 1
            color: Theme.divider
        }
    }

    Rectangle {
        anchors.fill: box
        radius: box.radius
        color: Theme.text
        opacity: mouse.containsMouse ? 0.04 : 0
    }

    FlagBadge {
        id: flag

        x: root.isNested ? 28 : 14
        anchors.verticalCenter: box.verticalCenter
        size: root.isNested ? root.nestedFlagSize : root.flagSize
        url: root.flagUrl
        country: root.country
    }

    Column {
        anchors.left: flag.right
        anchors.leftMargin: 12
        anchors.right: trailing.left
        anchors.rightMargin: 12
        anchors.verticalCenter: box.verticalCenter
        spacing: 2

        AppText {
            objectName: "serverRowTitle"
            width: parent.width
            text: root.title
            textStyle: root.isNested ? Theme.outfitRegular : Theme.outfitMedium
            size: root.isNested ? 14 : 15
            color: root.tinted ? Theme.primary : Theme.text
            elide: Text.ElideRight
        }
        AppText {
            objectName: "serverRowSubtitle"
            width: parent.width
            visible: text.length > 0
            text: root.subtitle
            size: 12
            color: Theme.mutedText
            elide: Text.ElideRight
        }
    }

    Row {
        id: trailing

        anchors.right: box.right
        anchors.rightMargin: 14
        anchors.verticalCenter: box.verticalCenter
        spacing: 12

        SignalBars {
            anchors.verticalCenter: parent.verticalCenter
        }

        // The selected server: a pill while connected, else a check mark.
        Rectangle {
            objectName: "connectedPill"
            visible: !root.isHeader && root.selected && root.connected
            anchors.verticalCenter: parent.verticalCenter
            height: 22
            width: pillRow.implicitWidth + 16
            radius: 11
            color: Theme.primary

            Row {
                id: pillRow

                anchors.centerIn: parent
                spacing: 5

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: "white"
                }
                AppText {
                    text: root.connectedLabel
                    textStyle: Theme.outfitMedium
                    size: 11
                    color: "white"
                }
            }
        }
        AppIcon {
            objectName: "selectedCheck"
            visible: !root.isHeader && root.selected && !root.connected
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            name: "check"
            color: Theme.primary
        }
        // Keeps the titles of country rows lined up.
        Item {
            visible: root.kind === ServerListModel.Single && !root.selected
            width: 26
            height: 1
        }
        AppIcon {
            visible: root.isHeader
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            name: "chevronDown"
            color: Theme.mutedText
            rotation: root.expanded ? 180 : 0

            Behavior on rotation {
                NumberAnimation {
                    duration: 200
                }
            }
        }
    }

    MouseArea {
        id: mouse

        anchors.fill: box
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
}
