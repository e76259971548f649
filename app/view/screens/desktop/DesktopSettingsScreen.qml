// The Settings tab: the user's preferences in five sections, and the pages
// they lead to (protocol, multi-hop chain, rotation interval and the PIN,
// two-factor and deletion screens), pushed over the tab.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Item {
    id: root

    readonly property alias stack: stack
    readonly property alias page: page
    readonly property var home: HomeController
    readonly property bool killSwitchOn: home ? home.killSwitch : false
    readonly property bool multiHopOn: home ? home.multiHop : false
    readonly property bool rotatingOn: home ? home.rotatingVpn : false

    // Pushes a page of the module by its path, or a stand-in while this
    // build lacks it; `onClosed(result)` runs once, when the page reports
    // its result (its `finished` signal) or else when it is popped.
    function openPage(path, properties, onClosed) {
        let item;
        if (AppShell.hasView(path))
            item = stack.push("qrc:/qt/qml/TirnVPN/" + path, properties || {});
        else
            item = stack.push("qrc:/qt/qml/TirnVPN/screens/desktop/PendingScreen.qml",
                              {title: path.replace(/.*\//, "").replace(".qml", "")});
        if (!item)
            return null;
        let answered = false;
        const answer = result => {
            if (answered)
                return;
            answered = true;
            if (onClosed)
                onClosed(result === true);
        };
        // The page closes itself; its result comes first.
        if (item.finished)
            item.finished.connect(answer);
        item.StackView.removed.connect(() => answer(false));
        return item;
    }

    function closePage() {
        if (stack.depth > 1)
            stack.pop();
    }

    SettingsPage {
        id: page

        onOpenTwoFactorSetup: root.openPage("screens/auth/TwoFactorScreen.qml", {}, () => {
            if (page)
                page.twoFactorSetupClosed();
        })
    }

    StackView {
        id: stack

        anchors.fill: parent
        initialItem: settingsList

        pushEnter: Transition {
            XAnimator {
                from: stack.width
                to: 0
                duration: 250
                easing.type: Easing.OutCubic
            }
        }
        pushExit: Transition {}
        popEnter: Transition {}
        popExit: Transition {
            XAnimator {
                from: 0
                to: stack.width
                duration: 250
                easing.type: Easing.InCubic
            }
        }
    }

    Component {
        id: settingsList

        Rectangle {
            color: Theme.background

            Flickable {
                id: flick

                objectName: "settingsList"
                anchors.fill: parent
                contentWidth: width
                contentHeight: column.height + 64
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                ScrollBar.vertical: ScrollBar {
                    policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded
                                                               : ScrollBar.AlwaysOff
                }

                Column {
                    id: column

                    width: Math.min(680, flick.width - 64)
                    x: (flick.width - width) / 2
                    y: 32
                    spacing: 26

                    AppText {
                        text: "Settings"
                        textStyle: Theme.outfitBold
                        size: 28
                    }

                    SettingsSection {
                        title: "Security"

                        SettingRow {
                            objectName: "pinProtection"
                            icon: "lock"
                            title: "PIN Protection"
                            subtitle: "Require PIN to open the app"
                            toggle: true
                            checked: page.pinEnabled
                            onToggled: value => value ? page.enablePin() : disablePinDialog.open()
                        }
                        SettingRow {
                            objectName: "changePin"
                            icon: "key"
                            title: "Change PIN / Duress PIN"
                            subtitle: "Reset your PIN or duress PIN"
                            onTapped: root.openPage("screens/auth/ChangePinSelectionScreen.qml")
                        }
                        SettingRow {
                            objectName: "twoFactor"
                            icon: "privacy"
                            title: "2-Factor Authentication"
                            subtitle: page.twoFactorSubtitle
                            toggle: true
                            checked: page.twoFactorOn
                            busy: page.twoFactorBusy
                            onToggled: value => page.toggleTwoFactor(value)
                        }
                        SettingRow {
                            objectName: "duressPin"
                            icon: "alert"
                            accent: Theme.error
                            title: "Duress PIN"
                            subtitle: page.duressSubtitle
                            onTapped: {
                                const pinWasOn = page.pinEnabled;
                                root.openPage("screens/auth/ChangeDuressPinScreen.qml", {},
                                              result => page.duressPinClosed(result, pinWasOn));
                            }
                        }
                    }

                    SettingsSection {
                        title: "VPN Settings"

                        SettingRow {
                            objectName: "autoConnect"
                            icon: "bolt"
                            title: "Auto-Connect"
                            subtitle: "Automatically connect on app start"
                            toggle: true
                            enabled: root.home !== null
                            checked: root.home ? root.home.autoConnect : false
                            onToggled: value => root.home.autoConnect = value
                        }
                        SettingRow {
                            objectName: "saveLastServer"
                            icon: "bookmark"
                            title: "Save Last Server"
                            subtitle: "Remember your last used server"
                            toggle: true
                            enabled: root.home !== null
                            checked: root.home ? root.home.saveLastServer : true
                            onToggled: value => root.home.saveLastServer = value
                        }
                        SettingRow {
                            objectName: "protocol"
                            icon: "swap"
                            title: "Protocol"
                            subtitle: root.home ? root.home.protocolChoiceLabel : "Stealth Mode"
                            onTapped: root.openPage("screens/settings/ProtocolScreen.qml")
                        }
                        SettingRow {
                            objectName: "killSwitch"
                            icon: "block"
                            title: "Kill Switch"
                            subtitle: "Blocks internet if VPN drops or you disconnect. Reconnect, or turn this off to restore access."
                            toggle: true
                            enabled: root.home !== null
                            checked: root.killSwitchOn
                            onToggled: value => root.home.killSwitch = value
                        }
                        SettingRow {
                            objectName: "multiHop"
                            icon: "layers"
                            title: "Multi-Hop"
                            subtitle: "Route through multiple servers"
                            toggle: true
                            enabled: root.home !== null
                            checked: root.multiHopOn
                            onToggled: value => root.home.multiHop = value
                        }
                        SettingRow {
                            objectName: "selectHops"
                            visible: root.multiHopOn
                            icon: "server"
                            title: "Select Hop Servers"
                            subtitle: "Choose up to 3 servers for hop chain"
                            onTapped: root.openPage("screens/settings/MultiHopScreen.qml")
                        }
                        SettingRow {
                            objectName: "rotatingVpn"
                            icon: "refresh"
                            title: "Rotating VPN"
                            subtitle: "Automatically rotate server periodically"
                            toggle: true
                            enabled: root.home !== null
                            checked: root.rotatingOn
                            onToggled: value => root.home.rotatingVpn = value
                        }
                        SettingRow {
                            objectName: "rotationInterval"
                            visible: root.rotatingOn
                            icon: "timer"
                            title: "Rotation Interval"
                            subtitle: "Set rotation time: 5, 10, or 15 minutes"
                            onTapped: root.openPage("screens/settings/RotationScreen.qml")
                        }
                    }

                    SettingsSection {
                        title: "Appearance"

                        SettingRow {
                            objectName: "darkMode"
                            icon: "moon"
                            title: "Dark Mode"
                            subtitle: "Toggle dark theme"
                            toggle: true
                            checked: ThemeController.isDarkMode
                            onToggled: value => ThemeController.setDarkMode(value)
                        }
                    }

                    SettingsSection {
                        title: "Account"

                        SettingRow {
                            objectName: "deleteAccount"
                            icon: "trash"
                            accent: Theme.error
                            title: "Delete Account"
                            subtitle: "Permanently delete your account and data"
                            onTapped: root.openPage("screens/account/AccountDeletionScreen.qml")
                        }
                    }

                    SettingsSection {
                        title: "About"

                        SettingRow {
                            objectName: "helpSupport"
                            icon: "help"
                            title: "Help & Support"
                            subtitle: "FAQ and troubleshooting"
                            onTapped: page.openLink("faq")
                        }
                        SettingRow {
                            objectName: "terms"
                            icon: "doc"
                            title: "Terms of Use (EULA)"
                            subtitle: "Read our terms and conditions"
                            onTapped: page.openLink("terms")
                        }
                        SettingRow {
                            objectName: "privacy"
                            icon: "privacy"
                            title: "Privacy Policy"
                            subtitle: "Read our privacy policy"
                            onTapped: page.openLink("privacy")
                        }
                        SettingRow {
                            objectName: "appVersion"
                            icon: "info"
                            title: "App Version"
                            subtitle: page.appVersion
                            actionable: false
                        }
                    }
                }
            }
        }
    }

    AppDialog {
        id: disablePinDialog

        objectName: "disablePinDialog"
        title: "Disable PIN Protection"
        text: "Are you sure you want to disable PIN Protection? The Duress PIN feature will also be disabled."
        buttons: [
            PlainBtn {
                objectName: "cancelButton"
                text: "Cancel"
                color: Theme.inputFill
                textColor: Theme.text
                verticalSpace: 10
                onTap: disablePinDialog.close()
            },
            PlainBtn {
                objectName: "disableButton"
                text: "Disable"
                color: Theme.error
                verticalSpace: 10
                onTap: {
                    disablePinDialog.close();
                    page.disablePin();
                }
            }
        ]
    }
}
