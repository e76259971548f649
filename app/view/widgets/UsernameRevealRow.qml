// The user name in the account details, hidden behind the password: eight
// bullets until the password dialog answers with the name, which then shows
// for ten seconds (each reveal starts the ten seconds again).
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Item {
    id: root

    // The account screen's AccountPage, which asks the backend.
    property var page
    property string revealedUsername
    readonly property bool shown: revealedUsername.length > 0
    readonly property alias hideTimer: hideTimer

    function hide() {
        hideTimer.stop();
        revealedUsername = "";
    }

    width: parent ? parent.width : 300
    implicitHeight: column.implicitHeight

    Timer {
        id: hideTimer

        interval: 10000
        onTriggered: root.revealedUsername = ""
    }

    Column {
        id: column

        width: parent.width - eyeButton.width - 8
        spacing: 2

        AppText {
            text: "Username"
            size: 12
            color: Theme.mutedText
        }
        AppText {
            objectName: "usernameValue"
            width: parent.width
            text: root.shown ? root.revealedUsername : "••••••••"
            textStyle: Theme.outfitMedium
            size: 16
            font.letterSpacing: root.shown ? 0 : 3
            elide: Text.ElideRight
        }
    }

    Rectangle {
        id: eyeButton

        objectName: "revealButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 36
        height: 36
        radius: 18
        color: eyeTap.containsMouse ? Theme.primaryTint : "transparent"

        SettingGlyph {
            anchors.centerIn: parent
            width: 20
            height: 20
            name: root.shown ? "eyeOff" : "eye"
            color: Theme.primary
        }

        ToolTip.visible: eyeTap.containsMouse
        ToolTip.text: root.shown ? "Hide username" : "Show username"

        MouseArea {
            id: eyeTap

            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.shown ? root.hide() : passwordDialog.open()
        }
    }

    // Asks for the password and answers with the user name.
    AppDialog {
        id: passwordDialog

        property string errorText
        readonly property bool submitting: root.page ? root.page.revealing : false

        function submit() {
            errorText = "";
            if (root.page)
                root.page.revealUsername(passwordField.text);
        }

        objectName: "passwordDialog"
        title: "Show Username"
        text: "Enter your password to view your username."
        dismissable: !submitting
        onOpened: {
            passwordField.text = "";
            passwordField.echoMode = TextInput.Password;
            errorText = "";
            passwordField.forceActiveFocus();
        }

        AppTextField {
            id: passwordField

            objectName: "revealPassword"
            width: parent.width
            placeholderText: "Enter your password"
            echoMode: TextInput.Password
            enabled: !passwordDialog.submitting
            rightPadding: 44
            onAccepted: passwordDialog.submit()

            SettingGlyph {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                name: passwordField.echoMode === TextInput.Password ? "eye" : "eyeOff"
                color: Theme.mutedText

                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    cursorShape: Qt.PointingHandCursor
                    onClicked: passwordField.echoMode = passwordField.echoMode === TextInput.Password
                                                        ? TextInput.Normal : TextInput.Password
                }
            }
        }
        AppText {
            objectName: "revealError"
            width: parent.width
            text: passwordDialog.errorText
            size: 13
            color: Theme.error
            wrapMode: Text.Wrap
            visible: text.length > 0
        }

        buttons: [
            PlainBtn {
                objectName: "revealCancel"
                text: "Cancel"
                color: Theme.inputFill
                textColor: Theme.text
                verticalSpace: 10
                enabled: !passwordDialog.submitting
                opacity: enabled ? 1 : 0.5
                onTap: if (enabled) passwordDialog.close()
            },
            PlainBtn {
                objectName: "revealView"
                text: "View"
                verticalSpace: 10
                isLoading: passwordDialog.submitting
                loaderColor: "white"
                onTap: passwordDialog.submit()
            }
        ]
    }

    Connections {
        target: root.page
        ignoreUnknownSignals: true

        function onUsernameRevealed(username) {
            if (!passwordDialog.opened)
                return;
            passwordDialog.close();
            root.revealedUsername = username;
            hideTimer.restart();
        }
        function onRevealFailed(message) {
            passwordDialog.errorText = message;
        }
    }

    Component.onDestruction: hideTimer.stop()
}
