// The sheet that slides up over the home screen to choose a location: the
// grouped list with a search field, refreshed on demand, and the
// reachability of each server measured while the panel is open. A choice
// (or the close button) slides it away, then `closed` is emitted.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Item {
    id: root

    property bool isDark: Theme.isDark
    readonly property alias rows: serverRows
    readonly property alias reachability: reach
    readonly property bool isRefreshing: HomeController.serversLoading
    property bool closing: false

    signal closed

    function refresh() {
        HomeController.getServers();
    }

    function close() {
        if (closing)
            return;
        closing = true;
        slide.to = root.height;
        slide.restart();
    }

    clip: true

    Component.onCompleted: {
        sheet.y = root.height;
        slide.to = 0;
        slide.restart();
        if (serverRows.servers.length > 0)
            reach.measureAll(serverRows);
        else
            refresh();
    }

    ServerListModel {
        id: serverRows

        controller: HomeController
        searchQuery: search.text
    }

    ServerReachability {
        id: reach
    }

    Connections {
        target: HomeController

        function onServersLoadingChanged() {
            if (!HomeController.serversLoading)
                reach.measureAll(serverRows);
        }
    }

    NumberAnimation {
        id: slide

        target: sheet
        property: "y"
        duration: 300
        easing.type: root.closing ? Easing.InCubic : Easing.OutCubic
        onFinished: if (root.closing) root.closed()
    }

    Rectangle {
        id: sheet

        objectName: "panelSheet"
        width: parent.width
        height: parent.height + radius
        radius: 24
        color: Theme.surface

        Item {
            id: header

            x: 24
            y: 20
            width: parent.width - 48
            height: 40

            AppIcon {
                id: rack

                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                name: "server"
                color: Theme.primary
                accent: Theme.surface
            }
            AppText {
                anchors.left: rack.right
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: "Select Server"
                textStyle: Theme.outfitBold
                size: 20
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4

                HeaderButton {
                    objectName: "panelRefresh"
                    icon: "refresh"
                    tip: "Refresh"
                    onClicked: root.refresh()
                }
                HeaderButton {
                    objectName: "panelClose"
                    icon: "close"
                    tip: "Close"
                    onClicked: root.close()
                }
            }
        }

        AppTextField {
            id: search

            objectName: "panelSearch"
            anchors.top: header.bottom
            anchors.topMargin: 12
            x: 24
            width: parent.width - 48
            placeholderText: "Search country or server..."
            leftPadding: 44

            AppIcon {
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                name: "search"
                color: Theme.mutedText
            }
        }

        ServerList {
            id: list

            objectName: "panelList"
            anchors.top: search.bottom
            anchors.topMargin: 14
            x: 24
            width: parent.width - 48
            height: root.height - y - 12
            rows: serverRows
            connectedLabel: "Active"
            flagSize: 30
            nestedFlagSize: 24
            visible: !root.isRefreshing && serverRows.groupCount > 0
            onChosen: row => {
                serverRows.choose(row);
                root.close();
            }
        }

        Spinner {
            anchors.horizontalCenter: list.horizontalCenter
            anchors.top: list.top
            anchors.topMargin: 40
            visible: root.isRefreshing
            size: 28
            strokeWidth: 3
            color: Theme.primary
        }

        AppText {
            objectName: "panelNoServers"
            anchors.horizontalCenter: list.horizontalCenter
            anchors.top: list.top
            anchors.topMargin: 40
            visible: !root.isRefreshing && serverRows.groupCount === 0
            text: "No servers found"
            size: 15
            color: Theme.mutedText
        }
    }

    component HeaderButton: Rectangle {
        property string icon
        property string tip

        signal clicked

        width: 36
        height: 36
        radius: 18
        color: tap.containsMouse ? Theme.primaryTint : "transparent"
        ToolTip.visible: tap.containsMouse
        ToolTip.text: tip

        AppIcon {
            anchors.centerIn: parent
            width: 20
            height: 20
            name: parent.icon
            color: parent.icon === "close" ? Theme.mutedText : Theme.primary
        }
        MouseArea {
            id: tap

            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: parent.clicked()
        }
    }
}
