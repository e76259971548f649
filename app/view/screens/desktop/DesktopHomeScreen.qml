// The VPN tab: the power button with the state of the tunnel around it, the
// time connected, the chosen location (which opens the server panel) and
// the public IP. Every value comes from HomeController, which also takes
// the engine's stages (the stage intake), so a switch never flashes
// "disconnected" here. The button and the kill-switch banner call
// onTryConnect; the controller decides what a tap means.
import QtQuick
import QtQuick.Window
import TirnVPN

Rectangle {
    id: root

    readonly property var controller: HomeController
    readonly property bool disconnecting: controller.isDisconnecting
                                          && controller.vpnState !== "disconnected"
    readonly property bool connecting: controller.checkConnecting && !disconnecting
    readonly property bool busy: connecting || disconnecting
    readonly property bool connectedLook: controller.connectedLook
    readonly property bool killSwitchLook: controller.vpnState === "kill_switch_active"
    property bool panelOpen: false
    // Runs 0 -> 1 every 2 s: the ripple rings and the title's dots.
    property real ripple: 0
    readonly property int dots: Math.min(3, 1 + Math.floor(ripple * 3))
    readonly property string title: busy ? (disconnecting ? "Disconnecting" : "Connecting")
                                           + ".".repeat(dots)
                                         : controller.stageTitle
    readonly property string line: busy ? (disconnecting ? "Closing the secure tunnel"
                                                         : "Securing your connection")
                                        : (connectedLook ? controller.durationText
                                                         : "Tap the button to connect")
    readonly property var server: controller.hasSelectedServer ? controller.selectedServer : null

    color: Theme.background

    NumberAnimation on ripple {
        from: 0
        to: 1
        duration: 2000
        loops: Animation.Infinite
        running: root.visible
    }

    ScrollablePageBody {
        anchors.fill: parent
        maxWidth: 600
        spacing: 20
        topInset: 28

        TirnLogo {
            anchors.horizontalCenter: parent.horizontalCenter
            markSize: 50
        }

        Card {
            id: stateCard

            width: parent.width
            padding: 24
            spacing: 6

            Item {
                id: buttonArea

                width: parent.width
                height: 236

                // Ripple rings behind the button while connected.
                Repeater {
                    model: [0, 0.33, 0.66]

                    Rectangle {
                        required property real modelData
                        readonly property real t: (root.ripple + modelData) % 1

                        visible: root.connectedLook && !root.disconnecting
                        anchors.centerIn: parent
                        width: 180 + 40 * t
                        height: width
                        radius: width / 2
                        color: "transparent"
                        border.width: 2 * (1 - t)
                        border.color: Qt.rgba(0.22, 0.776, 0.745, 0.6 * (1 - t))
                    }
                }

                // The soft glow of the connected button.
                Repeater {
                    model: root.connectedLook && !root.busy ? 6 : 0

                    Rectangle {
                        required property int index

                        anchors.centerIn: parent
                        width: 180 + 4 * (index + 1)
                        height: width
                        radius: width / 2
                        color: "transparent"
                        border.width: 2
                        border.color: Qt.rgba(0.22, 0.776, 0.745, 0.16 / (index + 1))
                    }
                }

                // Busy: an indeterminate ring around the button.
                Canvas {
                    id: progress

                    objectName: "progressRing"
                    visible: root.busy
                    anchors.centerIn: parent
                    width: 206
                    height: 206
                    onVisibleChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d");
                        ctx.reset();
                        ctx.lineWidth = 5;
                        ctx.lineCap = "round";
                        ctx.strokeStyle = root.connecting ? Theme.primary : "#9E9E9E";
                        ctx.beginPath();
                        ctx.arc(width / 2, height / 2, width / 2 - 3, 0, Math.PI * 0.6);
                        ctx.stroke();
                    }

                    RotationAnimator on rotation {
                        from: 0
                        to: 360
                        duration: 1100
                        loops: Animation.Infinite
                        running: progress.visible
                    }
                }

                Rectangle {
                    id: powerButton

                    objectName: "powerButton"
                    anchors.centerIn: parent
                    width: 180
                    height: 180
                    radius: 90
                    color: root.disconnecting ? Qt.rgba(0.22, 0.776, 0.745, 0.35)
                         : root.connectedLook ? Theme.primary
                         : root.connecting ? Qt.rgba(0.22, 0.776, 0.745, 0.5)
                         : (Theme.isDark ? "#3A3A3A" : "#E6E8EB")
                    scale: root.busy ? pulse.value : 1

                    QtObject {
                        id: pulse

                        property real value: 1
                    }

                    SequentialAnimation {
                        running: root.busy && root.visible
                        loops: Animation.Infinite
                        onStopped: pulse.value = 1

                        NumberAnimation {
                            target: pulse
                            property: "value"
                            from: 0.95
                            to: 1.05
                            duration: 1000
                            easing.type: Easing.InOutQuad
                        }
                        NumberAnimation {
                            target: pulse
                            property: "value"
                            from: 1.05
                            to: 0.95
                            duration: 1000
                            easing.type: Easing.InOutQuad
                        }
                    }

                    AppIcon {
                        anchors.centerIn: parent
                        width: 64
                        height: 64
                        name: "power"
                        strokeWidth: 2.2
                        color: root.connectedLook || root.busy ? "white"
                                                               : (Theme.isDark ? "#9A9A9A" : "#8A8F96")
                        opacity: root.busy ? 0.9 : 1
                    }

                    MouseArea {
                        objectName: "powerTap"
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.controller.onTryConnect()
                    }
                }
            }

            AppText {
                objectName: "stageTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.title
                textStyle: Theme.outfitBold
                size: 26
                color: root.busy ? Theme.text
                     : root.connectedLook ? Theme.primary
                     : root.killSwitchLook ? "#EF4444" : Theme.text
            }
            AppText {
                objectName: "stageLine"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.line
                size: 15
                color: Theme.mutedText
            }
        }

        // The chosen location; a tap opens the server panel.
        Rectangle {
            id: locationCard

            objectName: "locationCard"
            width: parent.width
            height: 76
            radius: 16
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#38C6BE" }
                GradientStop { position: 1; color: "#2A9D95" }
            }

            Rectangle {
                id: locationIcon

                x: 16
                anchors.verticalCenter: parent.verticalCenter
                width: 44
                height: 44
                radius: 12
                color: Qt.rgba(1, 1, 1, 0.2)

                AppIcon {
                    visible: !root.server
                    anchors.centerIn: parent
                    width: 26
                    height: 26
                    name: "globe"
                    color: "white"
                }
                FlagBadge {
                    visible: !!root.server
                    anchors.centerIn: parent
                    size: 36
                    url: root.server && root.server.country
                         ? MyHelper.buildIconUrl(root.server.country.icon || "") : ""
                    country: root.server ? (root.server.vpn_country || "") : ""
                }
            }

            Column {
                anchors.left: locationIcon.right
                anchors.leftMargin: 14
                anchors.right: pill.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                AppText {
                    objectName: "locationTitle"
                    width: parent.width
                    text: root.server ? (root.server.vpn_country || "Unknown") : "Auto Connect"
                    textStyle: Theme.outfitBold
                    size: 17
                    color: "white"
                    elide: Text.ElideRight
                }
                AppText {
                    objectName: "locationLine"
                    width: parent.width
                    visible: text.length > 0
                    text: root.server ? (root.server.name || "") : "Picks the best server for you"
                    size: 13
                    color: Qt.rgba(1, 1, 1, 0.85)
                    elide: Text.ElideRight
                }
            }

            Rectangle {
                id: pill

                objectName: "locationPill"
                anchors.right: chevron.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                height: 24
                width: pillText.implicitWidth + 20
                radius: 12
                color: Qt.rgba(1, 1, 1, root.connectedLook ? 0.95 : 0.22)

                AppText {
                    id: pillText

                    anchors.centerIn: parent
                    text: root.connectedLook ? "Active" : "Inactive"
                    textStyle: Theme.outfitMedium
                    size: 12
                    color: root.connectedLook ? "#2A9D95" : "white"
                }
            }

            AppIcon {
                id: chevron

                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                name: "chevronRight"
                color: "white"
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.panelOpen = true
            }
        }

        AppText {
            objectName: "publicIp"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "IP: " + (root.controller.publicIp.length > 0 ? root.controller.publicIp : "...")
            textStyle: Theme.outfitMedium
            size: 14
            color: Theme.mutedText
        }
    }

    // The kill switch holds traffic: a banner near the top; a tap reconnects.
    Rectangle {
        objectName: "killSwitchBanner"
        visible: root.killSwitchLook
        x: 20
        y: 16
        width: parent.width - 40
        height: bannerRow.implicitHeight + 24
        radius: 14
        color: "#EF4444"
        z: 5

        Row {
            id: bannerRow

            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 32
            spacing: 12

            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 26
                height: 26
                name: "shield"
                color: "white"
            }
            Column {
                width: parent.width - 26 - 22 - 24
                spacing: 2

                AppText {
                    width: parent.width
                    text: "Kill Switch Active"
                    textStyle: Theme.outfitBold
                    size: 15
                    color: "white"
                }
                AppText {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Internet is blocked. Reconnect, or turn off Kill Switch in Settings to restore access."
                    size: 13
                    color: Qt.rgba(1, 1, 1, 0.92)
                }
            }
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                name: "arrowRight"
                color: "white"
            }
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.controller.onTryConnect()
        }
    }

    // The server panel over a veil.
    Rectangle {
        objectName: "panelVeil"
        anchors.fill: parent
        visible: root.panelOpen
        color: Qt.rgba(0, 0, 0, 0.3)
        z: 10

        MouseArea {
            anchors.fill: parent
            onClicked: root.panelOpen = false
        }
    }

    Loader {
        objectName: "panelLoader"
        active: root.panelOpen
        anchors.bottom: parent.bottom
        width: parent.width
        height: Math.round((root.Window.window ? root.Window.window.height : root.height) * 0.65)
        z: 11

        sourceComponent: DesktopServerSelectPanel {
            isDark: Theme.isDark
            onClosed: root.panelOpen = false
        }
    }
}
