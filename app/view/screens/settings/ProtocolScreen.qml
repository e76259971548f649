// The protocol choice: one card per choice this device can use, the stored
// one marked. Choosing reconnects with it when connected.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Rectangle {
    id: root

    readonly property var home: HomeController
    readonly property var choices: home ? home.availableProtocolChoices : []
    readonly property bool loadingChoices: !home || home.protocolChoicesLoading
                                           || (choices.length === 0 && !loaded)
    property bool loaded: false

    signal finished(bool result)

    // A tap on a card.
    function select(choice) {
        const wasConnected = home.vpnState === "connected";
        home.changeProtocol(choice.key);
        if (wasConnected)
            reconnecting.show("Reconnecting with " + choice.label + "…");
    }

    color: Theme.background
    Component.onCompleted: {
        if (home)
            home.loadProtocolChoices();
    }

    Connections {
        target: root.home
        ignoreUnknownSignals: true

        function onProtocolChoicesChanged() {
            if (!root.home.protocolChoicesLoading)
                root.loaded = true;
        }
    }

    PageHeader {
        id: header

        width: parent.width
        title: "Protocol"
        onBack: root.StackView.view ? root.StackView.view.pop() : root.finished(false)
    }

    Spinner {
        objectName: "protocolLoading"
        anchors.centerIn: parent
        size: 32
        strokeWidth: 3
        color: Theme.primary
        visible: root.loadingChoices
    }

    Flickable {
        id: flick

        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.height + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        visible: !root.loadingChoices

        Column {
            id: column

            width: Math.min(620, flick.width - 64)
            x: (flick.width - width) / 2
            y: 24
            spacing: 12

            AppText {
                width: parent.width
                text: "How your device talks to the VPN server. Stealth Mode is best for most people."
                size: 15
                color: Theme.mutedText
                wrapMode: Text.Wrap
                bottomPadding: 6
            }

            Repeater {
                model: root.choices

                Item {
                    id: tile

                    required property var modelData
                    readonly property bool selected: root.home && root.home.protocolChoice === modelData.key

                    objectName: "protocol_" + modelData.key
                    width: column.width
                    height: tileColumn.implicitHeight + 32

                    Rectangle {
                        anchors.fill: parent
                        radius: Theme.cardRadius
                        color: tile.selected ? Theme.primaryTint : Theme.surface
                        border.width: tile.selected ? 1.6 : 1
                        border.color: tile.selected ? Theme.primary : Theme.divider
                    }

                    Rectangle {
                        id: radio

                        x: 18
                        y: 18
                        width: 22
                        height: 22
                        radius: 11
                        color: "transparent"
                        border.width: 2
                        border.color: tile.selected ? Theme.primary : Theme.mutedText

                        Rectangle {
                            anchors.centerIn: parent
                            width: 12
                            height: 12
                            radius: 6
                            color: Theme.primary
                            visible: tile.selected
                        }
                    }

                    Column {
                        id: tileColumn

                        anchors.left: radio.right
                        anchors.leftMargin: 14
                        anchors.right: parent.right
                        anchors.rightMargin: 18
                        y: 16
                        spacing: 4

                        Row {
                            spacing: 10

                            AppText {
                                text: tile.modelData.label
                                textStyle: Theme.outfitBold
                                size: 17
                            }
                            Rectangle {
                                visible: tile.modelData.key === "auto"
                                anchors.verticalCenter: parent.verticalCenter
                                width: badge.implicitWidth + 14
                                height: badge.implicitHeight + 4
                                radius: height / 2
                                color: Theme.primary

                                AppText {
                                    id: badge

                                    anchors.centerIn: parent
                                    text: "Recommended"
                                    textStyle: Theme.outfitMedium
                                    size: 11
                                    color: "white"
                                }
                            }
                        }
                        AppText {
                            width: parent.width
                            text: tile.modelData.description
                            size: 14
                            color: Theme.mutedText
                            wrapMode: Text.Wrap
                        }
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.select(tile.modelData)
                    }
                }
            }
        }
    }

    // "Reconnecting with …" at the bottom for two seconds.
    Rectangle {
        id: reconnecting

        property alias text: reconnectingText.text

        function show(message) {
            text = message;
            visible = true;
            hideTimer.restart();
        }

        objectName: "reconnectingMessage"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: reconnectingText.implicitWidth + 40
        height: reconnectingText.implicitHeight + 22
        radius: 10
        color: Theme.isDark ? "#2E2E2E" : "#323232"

        AppText {
            id: reconnectingText

            anchors.centerIn: parent
            size: 14
            color: "white"
        }

        Timer {
            id: hideTimer

            interval: 2000
            onTriggered: reconnecting.visible = false
        }
    }
}
