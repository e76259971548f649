// The data-collection consent dialog: modal, not closed by a click outside,
// at most 60 % of the window's height with its notice scrolling inside. It
// opens whenever ConsentPrompt asks (before the first sign-in, registration
// or connection) and answers it; "Agree & Continue" only once the box is
// ticked. A link opens its page over the dialog. Place one in the window's
// root.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Item {
    id: root

    readonly property alias dialog: popup
    // The page a link opened over the dialog, if any.
    property string openPage

    anchors.fill: parent

    function openLink(url) {
        const path = "screens/settings/WebViewScreen.qml";
        if (AppShell.hasView(path))
            root.openPage = url;
        else
            LinkOpener.open(url);
    }

    Popup {
        id: popup

        property bool agreed: false

        objectName: "consentDialog"
        anchors.centerIn: parent
        width: Math.min(560, root.width - 48)
        height: Math.min(content.implicitHeight + 48 + buttons.height + agreeRow.height + 34,
                         Math.max(320, root.height * 0.6))
        modal: true
        closePolicy: Popup.NoAutoClose
        padding: 24
        visible: ConsentPrompt.open
        onVisibleChanged: if (visible) agreed = false

        background: Rectangle {
            radius: Theme.dialogRadius
            color: Theme.surface
        }

        Flickable {
            id: scroller

            width: parent.width
            height: parent.height - buttons.height - agreeRow.height - 30
            contentHeight: content.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn
                                                                  : ScrollBar.AlwaysOff
            }

            Column {
                id: content

                width: scroller.width - 14
                spacing: 12

                AppText {
                    width: parent.width
                    text: "Data Collection Consent"
                    textStyle: Theme.outfitBold
                    size: 20
                    wrapMode: Text.Wrap
                }
                ConsentText {
                    text: "TirnVPN collects a limited amount of data to provide the VPN service. Please review what we collect and why before you continue."
                }
                ConsentText {
                    text: "What we collect:"
                    textStyle: Theme.outfitBold
                }
                Repeater {
                    model: ["Account email address, used to create and sign in to your account and to manage your subscription.",
                        "A device identifier and your device name, used to link this device to your account, enforce device limits and prevent abuse.",
                        "The VPN server and country you choose, and the times you connect and disconnect, used to run the service, troubleshoot connections and prevent abuse.",
                        "App crash reports (via Firebase Crashlytics), used to find and fix bugs.",
                        "A push notification token, used to send you service and account notifications."]

                    ConsentText {
                        required property string modelData

                        text: "- " + modelData
                    }
                }
                ConsentText {
                    text: "What we do NOT collect:"
                    textStyle: Theme.outfitBold
                }
                ConsentText {
                    text: "- We do not log your browsing traffic or its content, the websites you visit, or your DNS queries."
                }
                ConsentText {
                    text: "This data is sent to our servers and to the service providers named above only to operate the VPN, secure your account, show ads where applicable, and improve reliability. We do not sell your personal data."
                }
                ConsentText {
                    objectName: "consentLinks"
                    textFormat: Text.StyledText
                    linkColor: Theme.primary
                    text: "Read our full <a href=\"privacy\">Privacy Policy</a> (<a href=\"privacy\">"
                          + ConsentPrompt.privacyPage + "</a>) and <a href=\"terms\">Terms of Use</a>"
                          + ". If you decline, no VPN connection will be made."
                    onLinkActivated: link => root.openLink(link === "terms" ? ConsentPrompt.termsPage
                                                                            : ConsentPrompt.privacyPage)

                    HoverHandler {
                        cursorShape: parent.hoveredLink.length > 0 ? Qt.PointingHandCursor
                                                                   : Qt.ArrowCursor
                    }
                }
            }
        }

        Item {
            id: agreeRow

            width: parent.width
            height: Math.max(agree.height, agreeText.implicitHeight) + 4
            anchors.bottom: buttons.top
            anchors.bottomMargin: 14

            Rectangle {
                id: agree

                objectName: "consentCheck"
                y: 4
                width: 22
                height: 22
                radius: 5
                color: popup.agreed ? Theme.primary : "transparent"
                border.width: popup.agreed ? 0 : 2
                border.color: Theme.mutedText
                Accessible.role: Accessible.CheckBox
                Accessible.checked: popup.agreed

                AppIcon {
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    name: "check"
                    color: "white"
                    strokeWidth: 2.5
                    visible: popup.agreed
                }
            }
            ConsentText {
                id: agreeText

                x: agree.width + 12
                width: parent.width - x
                text: "I have read the above and agree to this data collection."
                textStyle: Theme.outfitMedium
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: popup.agreed = !popup.agreed
            }
        }

        Row {
            id: buttons

            anchors.right: parent.right
            anchors.bottom: parent.bottom
            spacing: 10

            PlainBtn {
                objectName: "consentDecline"
                text: "Decline"
                color: Theme.inputFill
                textColor: Theme.text
                onTap: ConsentPrompt.decline()
            }
            PlainBtn {
                objectName: "consentAgree"
                text: "Agree & Continue"
                color: popup.agreed ? Theme.primary : Theme.inputBorder
                textColor: popup.agreed ? "white" : Theme.mutedText
                enabled: popup.agreed
                onTap: if (popup.agreed) ConsentPrompt.agree()
            }
        }
    }

    // A page a link opened, over the dialog.
    Popup {
        objectName: "consentPage"
        x: 0
        y: 0
        width: root.width
        height: root.height
        padding: 0
        modal: true
        closePolicy: Popup.CloseOnEscape
        visible: root.openPage.length > 0
        onClosed: root.openPage = ""

        Loader {
            anchors.fill: parent
            active: root.openPage.length > 0
            source: active ? "qrc:/qt/qml/TirnVPN/screens/settings/WebViewScreen.qml" : ""
            onLoaded: {
                if (item.url !== undefined)
                    item.url = root.openPage;
            }
        }
    }
}
