// The multi-hop chain: up to three servers in hop order, the chain drawn
// from the device to the internet, and every server to add or remove.
// Each change is saved at once; a reset can be undone.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Rectangle {
    id: root

    readonly property var home: HomeController
    readonly property var servers: home ? home.servers : []
    readonly property alias editor: editor

    signal finished(bool result)

    function serverById(id) {
        for (let i = 0; i < servers.length; ++i)
            if (editor.serverId(servers[i].id) === id)
                return servers[i];
        return null;
    }
    function flagUrl(server) {
        return server && server.flagUrl ? String(server.flagUrl) : "";
    }
    function reset() {
        editor.reset();
        undoBar.visible = true;
    }

    color: Theme.background
    Component.onCompleted: {
        if (home && home.servers.length === 0)
            home.getServers();
    }

    MultiHopEditor {
        id: editor

        controller: root.home
    }

    PageHeader {
        id: header

        width: parent.width
        title: "Multi-Hop Servers"
        onBack: root.StackView.view ? root.StackView.view.pop() : root.finished(false)

        AppText {
            objectName: "hopCounter"
            anchors.verticalCenter: parent.verticalCenter
            text: editor.count + "/3"
            textStyle: Theme.outfitBold
            size: 16
            color: Theme.primary
        }
        Rectangle {
            objectName: "resetButton"
            readonly property bool active: editor.count > 0

            anchors.verticalCenter: parent.verticalCenter
            width: resetRow.implicitWidth + 20
            height: 34
            radius: 8
            color: resetTap.containsMouse && active ? Theme.primaryTint : "transparent"
            opacity: active ? 1 : 0.4

            Row {
                id: resetRow

                anchors.centerIn: parent
                spacing: 6

                SettingGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    name: "reset"
                    color: Theme.primary
                }
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Reset"
                    textStyle: Theme.outfitMedium
                    size: 15
                    color: Theme.primary
                }
            }

            MouseArea {
                id: resetTap

                anchors.fill: parent
                hoverEnabled: true
                enabled: parent.active
                cursorShape: Qt.PointingHandCursor
                onClicked: root.reset()
            }
        }
    }

    ListView {
        id: list

        objectName: "hopServerList"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.servers
        spacing: 8
        bottomMargin: 24

        ScrollBar.vertical: ScrollBar {}

        header: Column {
            width: list.width
            topPadding: 20
            bottomPadding: 14
            spacing: 16

            // The chain: You → Hop 1 → … → Internet.
            Flickable {
                objectName: "chainPreview"
                visible: editor.count > 0
                x: (list.width - width) / 2
                width: Math.min(list.width - 64, 640)
                height: 84
                contentWidth: chain.width
                flickableDirection: Flickable.HorizontalFlick
                clip: true

                Row {
                    id: chain

                    spacing: 10
                    height: parent.height

                    ChainNode {
                        label: "You"
                        glyph: "device"
                    }
                    Repeater {
                        model: editor.hopIds

                        Row {
                            id: hop

                            required property var modelData
                            required property int index
                            readonly property var server: root.serverById(modelData)

                            visible: server !== null
                            spacing: 10
                            height: chain.height

                            ChainArrow {}
                            ChainNode {
                                label: "Hop " + (hop.index + 1)
                                flagUrl: root.flagUrl(hop.server)
                            }
                        }
                    }
                    ChainArrow {}
                    ChainNode {
                        label: "Internet"
                        glyph: "globe"
                    }
                }
            }

            AppText {
                x: (list.width - width) / 2
                width: Math.min(list.width - 64, 640)
                text: "Select up to 3 servers. Your traffic will route through them in order."
                size: 15
                color: Theme.mutedText
                wrapMode: Text.Wrap
            }
        }

        delegate: Item {
            id: row

            required property var modelData
            // Follows every change of the chain.
            readonly property int hopNumber: editor.hopIds, editor.hopNumber(modelData.id)
            readonly property string country: modelData.vpn_country || "Unknown"

            objectName: "hopRow_" + modelData.id
            x: (list.width - width) / 2
            width: Math.min(list.width - 64, 640)
            height: 64

            Rectangle {
                anchors.fill: parent
                radius: Theme.cardRadius
                color: row.hopNumber > 0 ? Theme.primaryTint : Theme.surface
                border.width: row.hopNumber > 0 ? 1.6 : 1
                border.color: row.hopNumber > 0 ? Theme.primary : Theme.divider
            }

            Item {
                id: flagBox

                x: 16
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 26

                Rectangle {
                    anchors.fill: parent
                    radius: 5
                    color: Theme.inputFill
                    visible: !flag.shown
                }
                CachedFlagImage {
                    id: flag

                    anchors.fill: parent
                    url: root.flagUrl(row.modelData)
                    loadingView: Item {
                        Spinner {
                            anchors.centerIn: parent
                            size: 14
                            color: Theme.primary
                        }
                    }
                    errorView: Item {
                        SettingGlyph {
                            anchors.centerIn: parent
                            width: 16
                            height: 16
                            name: "layers"
                            color: Theme.mutedText
                        }
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 5
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(0, 0, 0, 0.12)
                }
            }

            Column {
                anchors.left: flagBox.right
                anchors.leftMargin: 14
                anchors.right: trailing.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                AppText {
                    width: parent.width
                    text: row.country
                    textStyle: Theme.outfitMedium
                    size: 15
                    elide: Text.ElideRight
                }
                AppText {
                    width: parent.width
                    text: row.modelData.name || ""
                    size: 13
                    color: Theme.mutedText
                    elide: Text.ElideRight
                    visible: text.length > 0
                }
            }

            Item {
                id: trailing

                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: row.hopNumber > 0 ? pill.width : 24
                height: 26

                Rectangle {
                    id: pill

                    objectName: "hopPill"
                    visible: row.hopNumber > 0
                    anchors.verticalCenter: parent.verticalCenter
                    width: pillText.implicitWidth + 18
                    height: 26
                    radius: 13
                    color: Theme.primary

                    AppText {
                        id: pillText

                        objectName: "hopPillText"
                        anchors.centerIn: parent
                        text: "Hop " + row.hopNumber
                        textStyle: Theme.outfitMedium
                        size: 13
                        color: "white"
                    }
                }
                SettingGlyph {
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    visible: row.hopNumber === 0
                    name: editor.full ? "block" : "add"
                    color: editor.full ? Theme.mutedText : Theme.primary
                }
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: editor.toggleServer(row.modelData.id)
            }
        }
    }

    Spinner {
        anchors.centerIn: parent
        size: 32
        strokeWidth: 3
        color: Theme.primary
        visible: root.servers.length === 0
    }

    // "Multi-hop countries cleared" with Undo, until dismissed or replaced.
    Rectangle {
        id: undoBar

        objectName: "undoBar"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, 460)
        height: 52
        radius: 12
        color: Theme.isDark ? "#2E2E2E" : "#323232"

        AppText {
            x: 18
            anchors.verticalCenter: parent.verticalCenter
            text: "Multi-hop countries cleared"
            size: 14
            color: "white"
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            PlainBtn {
                objectName: "undoButton"
                text: "Undo"
                color: "transparent"
                textColor: Theme.primary
                verticalSpace: 7
                onTap: {
                    undoBar.visible = false;
                    editor.undo();
                }
            }
            Item {
                objectName: "undoDismiss"
                width: 32
                height: 32

                AppIcon {
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    name: "close"
                    color: "#BDBDBD"
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: undoBar.visible = false
                }
            }
        }
    }

    component ChainArrow: Item {
        width: 18
        height: 84

        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 15
            width: 18
            height: 18
            name: "arrowRight"
            color: Theme.mutedText
        }
    }

    component ChainNode: Column {
        id: node

        property string label
        property string glyph
        property string flagUrl

        spacing: 6
        width: 64

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48
            height: 48
            radius: 24
            color: Theme.primaryTint
            border.width: 1
            border.color: Theme.primary

            SettingGlyph {
                anchors.centerIn: parent
                width: 22
                height: 22
                name: node.glyph
                color: Theme.primary
                visible: node.glyph === "device"
            }
            AppIcon {
                anchors.centerIn: parent
                width: 22
                height: 22
                name: "globe"
                color: Theme.primary
                visible: node.glyph === "globe"
            }
            CachedFlagImage {
                anchors.centerIn: parent
                width: 30
                height: 22
                url: node.flagUrl
                visible: node.flagUrl.length > 0
            }
        }
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: node.label
            textStyle: Theme.outfitMedium
            size: 12
            color: Theme.mutedText
        }
    }
}
