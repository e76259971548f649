// The main frame: a sidebar (logo, the five tabs, a collapse control) and
// the selected tab's screen. All five screens are made once and kept side
// by side, so a tab keeps its state, scroll position and timers while
// another shows. The sidebar is wide (220) only while expanded and the
// frame is wider than 800; otherwise it shows icons only (72).
import QtQuick
import TirnVPN

Rectangle {
    id: root

    enum Tab {
        Vpn,
        Servers,
        Account,
        Notifications,
        Settings
    }

    property int selectedTab: DesktopMainScreen.Tab.Vpn
    property bool sidebarExpanded: true
    property bool sidebarAnimated: false
    readonly property bool roomy: width > 800
    readonly property bool wide: sidebarExpanded && roomy
    readonly property int unreadCount: NotificationInbox ? NotificationInbox.unreadCount : 0
    readonly property string badgeText: unreadCount >= 100 ? "99+" : String(unreadCount)
    // The screens of the tabs, by index (for tests).
    readonly property var screens: [home, servers, account, notifications, settings]

    readonly property var tabs: [
        {label: "VPN", icon: "shield"},
        {label: "Servers", icon: "server"},
        {label: "Account", icon: "person"},
        {label: "Notifications", icon: "bell"},
        {label: "Settings", icon: "gear"}
    ]

    function selectTab(index) {
        selectedTab = index;
        if (index === DesktopMainScreen.Tab.Notifications && NotificationInbox)
            NotificationInbox.requestHistory();
    }

    color: Theme.background

    Rectangle {
        id: sidebar

        objectName: "sidebar"
        width: root.wide ? 220 : 72
        height: parent.height
        color: Theme.surface
        clip: true

        // Animated only when the user folds or unfolds it: the first layout
        // and a resized window take the width at once.
        Behavior on width {
            enabled: root.sidebarAnimated

            NumberAnimation {
                duration: 200
                easing.type: Easing.OutCubic
            }
        }

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.divider
        }

        TirnLogo {
            id: logo

            x: root.wide ? 20 : (sidebar.width - width) / 2
            y: 24
            compact: !root.wide
            markSize: 40
        }

        Column {
            id: entries

            y: logo.y + logo.height + 32
            width: parent.width
            spacing: 4

            Repeater {
                model: root.tabs

                Item {
                    id: entry

                    required property var modelData
                    required property int index
                    readonly property bool selected: root.selectedTab === index

                    objectName: "tab_" + modelData.label
                    width: entries.width
                    height: 48

                    Rectangle {
                        x: 12
                        width: parent.width - 24
                        height: parent.height
                        radius: 12
                        color: entry.selected ? Theme.primaryTint
                                              : (tap.containsMouse ? Qt.rgba(0.5, 0.5, 0.5, 0.08)
                                                                   : "transparent")
                    }

                    AppIcon {
                        id: icon

                        x: root.wide ? 28 : (entry.width - width) / 2
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24
                        height: 24
                        name: entry.modelData.icon
                        filled: entry.selected
                        color: entry.selected ? Theme.primary : Theme.mutedText
                        accent: Theme.surface
                    }

                    AppText {
                        anchors.left: icon.right
                        anchors.leftMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.wide
                        text: entry.modelData.label
                        textStyle: entry.selected ? Theme.outfitMedium : Theme.outfitRegular
                        size: 15
                        color: entry.selected ? Theme.primary : Theme.mutedText
                    }

                    Rectangle {
                        objectName: "unreadBadge"
                        visible: entry.index === DesktopMainScreen.Tab.Notifications
                                 && root.unreadCount > 0
                        x: root.wide ? entry.width - 24 - width : icon.x + icon.width - 8
                        y: root.wide ? (entry.height - height) / 2 : 6
                        height: 18
                        width: Math.max(18, badgeLabel.implicitWidth + 10)
                        radius: 9
                        color: "#EF4444"

                        AppText {
                            id: badgeLabel

                            objectName: "unreadBadgeText"
                            anchors.centerIn: parent
                            text: root.badgeText
                            textStyle: Theme.outfitBold
                            size: 11
                            color: "white"
                        }
                    }

                    MouseArea {
                        id: tap

                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.selectTab(entry.index)
                    }
                }
            }
        }

        Item {
            objectName: "collapseControl"
            visible: root.roomy
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            width: parent.width
            height: 40

            Rectangle {
                anchors.centerIn: parent
                width: 40
                height: 40
                radius: 20
                color: collapse.containsMouse ? Theme.primaryTint : "transparent"
            }

            AppIcon {
                anchors.centerIn: parent
                width: 22
                height: 22
                name: root.sidebarExpanded ? "chevronLeft" : "chevronRight"
                color: Theme.mutedText
            }

            MouseArea {
                id: collapse

                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    root.sidebarAnimated = true;
                    root.sidebarExpanded = !root.sidebarExpanded;
                }
            }
        }
    }

    Item {
        id: content

        objectName: "tabContent"
        anchors.left: sidebar.right
        anchors.right: parent.right
        height: parent.height

        DesktopHomeScreen {
            id: home

            anchors.fill: parent
            visible: root.selectedTab === DesktopMainScreen.Tab.Vpn
        }
        DesktopServersScreen {
            id: servers

            anchors.fill: parent
            visible: root.selectedTab === DesktopMainScreen.Tab.Servers
            onServerSelected: root.selectTab(DesktopMainScreen.Tab.Vpn)
        }
        TabScreen {
            id: account

            path: "screens/desktop/DesktopAccountScreen.qml"
            title: "Account"
            visible: root.selectedTab === DesktopMainScreen.Tab.Account
        }
        TabScreen {
            id: notifications

            path: "screens/notifications/NotificationsScreen.qml"
            title: "Notifications"
            visible: root.selectedTab === DesktopMainScreen.Tab.Notifications
        }
        TabScreen {
            id: settings

            path: "screens/desktop/DesktopSettingsScreen.qml"
            title: "Settings"
            visible: root.selectedTab === DesktopMainScreen.Tab.Settings
        }
    }

    // A tab whose screen another part of the application provides, loaded
    // by its file, or a stand-in while this build lacks it.
    component TabScreen: Loader {
        property string path
        property string title

        anchors.fill: parent
        Component.onCompleted: {
            if (AppShell.hasView(path))
                setSource("qrc:/qt/qml/TirnVPN/" + path);
            else
                setSource("qrc:/qt/qml/TirnVPN/screens/desktop/PendingScreen.qml", {title: title});
        }
    }
}
