// The rotation interval: 5, 10 or 15 minutes, written at once; a running
// rotation keeps its interval until the controller next schedules one.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Rectangle {
    id: root

    readonly property alias choice: choice

    signal finished(bool result)

    color: Theme.background

    RotationChoice {
        id: choice

        controller: HomeController
    }

    PageHeader {
        id: header

        width: parent.width
        title: "Rotating VPN"
        onBack: root.StackView.view ? root.StackView.view.pop() : root.finished(false)
    }

    Flickable {
        id: flick

        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.height + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column

            width: Math.min(620, flick.width - 64)
            x: (flick.width - width) / 2
            y: 24
            spacing: 14

            AppText {
                width: parent.width
                text: "When enabled, the VPN will automatically reconnect at the selected interval to get a new exit IP address."
                size: 15
                color: Theme.mutedText
                wrapMode: Text.Wrap
            }

            AppText {
                topPadding: 8
                text: "Rotation Interval"
                textStyle: Theme.outfitBold
                size: 17
            }

            Repeater {
                model: choice.intervals

                Item {
                    id: option

                    required property int modelData
                    readonly property bool selected: choice.selectedMinutes === modelData

                    objectName: "interval_" + modelData
                    width: column.width
                    height: 72

                    Rectangle {
                        anchors.fill: parent
                        radius: Theme.cardRadius
                        color: option.selected ? Theme.primaryTint : Theme.surface
                        border.width: option.selected ? 1.6 : 1
                        border.color: option.selected ? Theme.primary : Theme.divider
                    }
                    Rectangle {
                        id: tile

                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        width: 40
                        height: 40
                        radius: 10
                        color: Theme.primaryTint

                        SettingGlyph {
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            name: "timer"
                            color: Theme.primary
                        }
                    }
                    Column {
                        anchors.left: tile.right
                        anchors.leftMargin: 14
                        anchors.right: mark.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3

                        AppText {
                            text: option.modelData + " Minutes"
                            textStyle: Theme.outfitMedium
                            size: 16
                        }
                        AppText {
                            width: parent.width
                            text: choice.description(option.modelData)
                            size: 13
                            color: Theme.mutedText
                            wrapMode: Text.Wrap
                        }
                    }
                    Rectangle {
                        id: mark

                        objectName: "selectedMark"
                        anchors.right: parent.right
                        anchors.rightMargin: 18
                        anchors.verticalCenter: parent.verticalCenter
                        width: 24
                        height: 24
                        radius: 12
                        color: option.selected ? Theme.primary : "transparent"
                        border.width: option.selected ? 0 : 2
                        border.color: Theme.mutedText

                        SettingGlyph {
                            anchors.centerIn: parent
                            width: 16
                            height: 16
                            name: "check"
                            color: "white"
                            strokeWidth: 2.5
                            visible: option.selected
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: choice.select(option.modelData)
                    }
                }
            }

            Rectangle {
                objectName: "howItWorks"
                width: parent.width
                height: info.implicitHeight + 32
                radius: Theme.cardRadius
                color: Theme.isDark ? "#1B2A29" : "#EEF9F8"
                border.width: 1
                border.color: Qt.rgba(0.22, 0.776, 0.745, 0.35)

                Column {
                    id: info

                    x: 18
                    y: 16
                    width: parent.width - 36
                    spacing: 6

                    Row {
                        spacing: 8

                        SettingGlyph {
                            width: 20
                            height: 20
                            name: "info"
                            color: Theme.primary
                        }
                        AppText {
                            text: "How it works"
                            textStyle: Theme.outfitBold
                            size: 15
                            color: Theme.primary
                        }
                    }
                    AppText {
                        objectName: "howItWorksText"
                        width: parent.width
                        text: "• VPN reconnects automatically every " + choice.selectedMinutes + " minutes\n"
                              + "• Each reconnection assigns a new exit IP\n"
                              + "• Brief interruption (~1 second) during rotation\n"
                              + "• Toggle Rotating VPN in settings to enable/disable"
                        size: 14
                        color: Theme.text
                        wrapMode: Text.Wrap
                        lineHeight: 1.25
                    }
                }
            }
        }
    }
}
