// A preview of the look shared by every screen: the palette, the type, the
// buttons, flags, fields and messages, in the current theme. It stands in
// the window until the application's own screens take its place.
import QtQuick
import TirnVPN

ScrollablePageBody {
    id: root

    maxWidth: 880
    spacing: 20
    topInset: 32
    leftInset: 32
    rightInset: 32

    readonly property real columnWidth: (width > 0 ? Math.min(maxWidth, availableWidth) - 20 : 0) / 2

    Item {
        width: parent.width
        height: Math.max(brand.height, modeButton.height)

        Column {
            id: brand

            spacing: 2

            AppText {
                text: "TirnVPN"
                textStyle: Theme.outfitBold
                size: root.isCompactHeight ? 24 : 30
            }
            AppText {
                text: "Theme and shared components"
                size: 15
                color: Theme.mutedText
            }
        }

        PlainBtn {
            id: modeButton

            objectName: "themeToggle"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: ThemeController.isDarkMode ? "Light mode" : "Dark mode"
            color: Theme.primaryTint
            textColor: Theme.primary
            verticalSpace: 10
            onTap: ThemeController.setDarkMode(!ThemeController.isDarkMode)
        }
    }

    Grid {
        columns: 2
        columnSpacing: 20
        rowSpacing: 20

        Card {
            id: colours

            title: "Colours"
            width: root.columnWidth
            height: Math.max(implicitHeight, type.implicitHeight)

            Row {
                spacing: 12

                Repeater {
                    model: [
                        {name: "Primary", value: Theme.primary},
                        {name: "Error", value: Theme.error},
                        {name: "Page", value: Theme.background},
                        {name: "Surface", value: Theme.surface},
                        {name: "Text", value: Theme.text},
                        {name: "Field", value: Theme.inputFill}
                    ]

                    Column {
                        required property var modelData

                        spacing: 6

                        Rectangle {
                            width: 50
                            height: 50
                            radius: 10
                            color: modelData.value
                            border.width: 1
                            border.color: Theme.inputBorder
                        }
                        AppText {
                            width: 50
                            text: modelData.name
                            size: 12
                            color: Theme.mutedText
                            horizontalAlignment: Text.AlignHCenter
                        }
                    }
                }
            }
        }

        Card {
            id: type

            title: "Type"
            width: root.columnWidth
            height: colours.height
            spacing: 6

            AppText {
                text: "Outfit Regular 400"
                textStyle: Theme.outfitRegular
                size: 18
            }
            AppText {
                text: "Outfit Medium 500"
                textStyle: Theme.outfitMedium
                size: 18
            }
            AppText {
                text: "Outfit Bold 700"
                textStyle: Theme.outfitBold
                size: 18
            }
        }

        Card {
            id: buttons

            title: "Buttons"
            width: root.columnWidth
            height: Math.max(implicitHeight, flags.implicitHeight)

            Row {
                spacing: 12

                PlainBtn {
                    text: "Connect"
                    width: 120
                }
                PlainBtn {
                    text: "Connect"
                    width: 120
                    isLoading: true
                    loaderColor: "white"
                }
                PlainBtn {
                    text: "Disconnect"
                    width: 120
                    color: Theme.error
                }
            }
        }

        Card {
            id: flags

            title: "Flags"
            width: root.columnWidth
            height: buttons.height

            Row {
                spacing: 7

                Repeater {
                    model: [
                        {code: "de", name: "Germany"},
                        {code: "nl", name: "Netherlands"},
                        {code: "jp", name: "Japan"},
                        {code: "fr", name: "France"},
                        {code: "se", name: "Sweden"}
                    ]

                    Column {
                        required property var modelData

                        spacing: 6

                        CachedFlagImage {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 48
                            height: 36
                            url: MyHelper.buildIconUrl("storage/flags/" + modelData.code + ".svg")
                            loadingView: Rectangle {
                                radius: 4
                                color: Theme.inputFill
                            }
                            errorView: Rectangle {
                                radius: 4
                                color: Theme.inputFill
                                border.width: 1
                                border.color: Theme.inputBorder
                            }

                            // A hairline edge, so white in a flag keeps its shape on a white card.
                            Rectangle {
                                anchors.fill: parent
                                color: "transparent"
                                border.width: 1
                                border.color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(0, 0, 0, 0.12)
                            }
                        }
                        AppText {
                            width: 72
                            text: modelData.name
                            size: 12
                            color: Theme.mutedText
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }

        Card {
            id: fields

            title: "Fields"
            width: root.columnWidth
            height: Math.max(implicitHeight, messages.implicitHeight)

            AppTextField {
                width: parent.width
                placeholderText: "Username or e-mail"
            }
        }

        Card {
            id: messages

            title: "Messages"
            width: root.columnWidth
            height: fields.height

            Row {
                spacing: 10

                Repeater {
                    model: ["Info", "Success", "Warning", "Error"]

                    PlainBtn {
                        required property string modelData

                        width: 86
                        text: modelData
                        color: Theme.primaryTint
                        textColor: Theme.primary
                        verticalSpace: 9
                        onTap: MySnakeBar["show" + modelData + "SnakeBar"](modelData,
                                                                           "This is how a message looks.")
                    }
                }
            }
        }
    }
}
