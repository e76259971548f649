// The Servers tab: every server grouped by country with a search field and
// the count of servers the search leaves. Choosing a server selects it (and
// connects or switches); the main frame then shows the VPN tab.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Rectangle {
    id: root

    readonly property alias rows: serverRows
    readonly property bool isRefreshing: HomeController.serversLoading

    // After a choice (the main frame selects its VPN tab).
    signal serverSelected

    function refresh() {
        HomeController.getServers();
    }

    color: Theme.background
    Component.onCompleted: refresh()

    ServerListModel {
        id: serverRows

        controller: HomeController
        searchQuery: search.text
    }

    Item {
        id: header

        x: 32
        y: 28
        width: parent.width - 64
        height: titleText.implicitHeight

        AppText {
            id: titleText

            text: "VPN Servers"
            textStyle: Theme.outfitBold
            size: 26
        }

        Rectangle {
            objectName: "refreshServers"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 20
            color: refreshTap.containsMouse ? Theme.primaryTint : "transparent"

            AppIcon {
                anchors.centerIn: parent
                width: 22
                height: 22
                name: "refresh"
                color: Theme.primary
            }
            MouseArea {
                id: refreshTap

                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.refresh()
            }
            ToolTip.visible: refreshTap.containsMouse
            ToolTip.text: "Refresh servers"
        }
    }

    AppTextField {
        id: search

        objectName: "serverSearch"
        anchors.top: header.bottom
        anchors.topMargin: 18
        x: 32
        width: parent.width - 64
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

    AppText {
        id: countLine

        objectName: "serverCount"
        anchors.top: search.bottom
        anchors.topMargin: 14
        x: 34
        text: serverRows.matchCount + " servers available"
        size: 13
        color: Theme.mutedText
    }

    ServerList {
        id: list

        objectName: "serverList"
        anchors.top: countLine.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        x: 32
        width: parent.width - 64
        rows: serverRows
        visible: !root.isRefreshing && serverRows.groupCount > 0
        onChosen: row => {
            serverRows.choose(row);
            root.serverSelected();
        }
    }

    Spinner {
        objectName: "serversBusy"
        anchors.horizontalCenter: list.horizontalCenter
        anchors.top: list.top
        anchors.topMargin: 60
        visible: root.isRefreshing
        size: 28
        strokeWidth: 3
        color: Theme.primary
    }

    AppText {
        objectName: "noServers"
        anchors.horizontalCenter: list.horizontalCenter
        anchors.top: list.top
        anchors.topMargin: 60
        visible: !root.isRefreshing && serverRows.groupCount === 0
        text: "No servers found"
        size: 15
        color: Theme.mutedText
    }
}
