// The account deletion: with the account password, or with the duress PIN
// when the account has one, after a last question. Signed out, it points to
// the web page where an account can be deleted. A deleted account leaves
// nothing behind and the sign-in screen comes next.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Rectangle {
    id: root

    objectName: "accountDeletionScreen"
    color: Theme.background

    AccountDeletionForm {
        id: form

        onClearEntries: {
            password.text = "";
            pin.clear();
        }
        onClearPin: pin.clear()
        onConfirmationNeeded: confirmDialog.open()
        onDeleted: AppShell.openSignIn()
    }

    function submit() {
        form.request(password.text, pin.code);
    }

    ScrollablePageBody {
        anchors.fill: parent
        anchors.topMargin: 52
        spacing: 16

        Rectangle {
            width: parent.width
            height: warning.implicitHeight + 32
            radius: 12
            color: Qt.rgba(0.937, 0.267, 0.267, Theme.isDark ? 0.16 : 0.08)
            border.width: 1
            border.color: Qt.rgba(0.937, 0.267, 0.267, 0.5)

            AuthIcon {
                id: trash

                x: 16
                y: 16
                width: 24
                height: 24
                name: "trash"
                color: "#EF4444"
            }
            Column {
                id: warning

                x: trash.x + trash.width + 12
                y: 16
                width: parent.width - x - 16
                spacing: 4

                AppText {
                    width: parent.width
                    text: "This cannot be undone"
                    textStyle: Theme.outfitBold
                    size: 16
                    color: "#EF4444"
                }
                AppText {
                    width: parent.width
                    text: "Deleting your account permanently removes your profile, your devices, your connection history and your settings."
                    size: 14
                    wrapMode: Text.Wrap
                }
            }
        }

        // Signed out: the web page.
        Column {
            width: parent.width
            spacing: 14
            visible: !form.signedIn

            AppText {
                width: parent.width
                text: "Log in to delete your account here, or request deletion on our website."
                size: 14
                wrapMode: Text.Wrap
            }
            PlainBtn {
                objectName: "openDeletionPage"
                width: parent.width
                text: "Open the deletion page"
                onTap: LinkOpener.open(form.deletionPage)
            }
        }

        // Signed in.
        Column {
            width: parent.width
            spacing: 14
            visible: form.signedIn

            Column {
                width: parent.width
                spacing: 10
                visible: form.duressMode

                AppText {
                    text: "Duress PIN"
                    textStyle: Theme.outfitMedium
                    size: 14
                }
                PinCodeField {
                    id: pin

                    objectName: "duressPin"
                    mask: "•"
                    minBox: 28
                    maxBox: 46
                    inputEnabled: !form.busy && form.duressMode
                    onCompleted: root.submit()
                }
            }

            AuthLabeledField {
                id: password

                objectName: "passwordField"
                width: parent.width
                visible: !form.duressMode
                label: form.guest ? "Account password (if you set one)" : "Account password"
                placeholder: "Enter your password"
                secret: true
                field.enabled: !form.busy
                onAccepted: root.submit()
            }

            AuthTextLink {
                objectName: "switchMode"
                visible: form.duressKnown
                enabled: !form.busy
                text: form.duressMode ? "Use account password instead" : "Use duress PIN instead"
                onTap: form.toggleMode()
            }

            PlainBtn {
                objectName: "deleteButton"
                width: parent.width
                text: "Delete Account"
                color: "#EF4444"
                isLoading: form.busy
                loaderColor: "white"
                onTap: root.submit()
            }
        }
    }

    AuthBackButton {
        objectName: "backButton"
        x: 20
        y: 14
        text: "Delete Account"
        enabled: !form.busy
        onTap: root.StackView.view.pop()
    }

    Dialog {
        id: confirmDialog

        objectName: "confirmDeletion"
        anchors.centerIn: parent
        width: Math.min(420, root.width - 48)
        modal: true
        closePolicy: Popup.CloseOnEscape
        padding: 24

        background: Rectangle {
            radius: Theme.dialogRadius
            color: Theme.surface
        }

        contentItem: Column {
            spacing: 16

            AppText {
                width: parent.width
                text: "Delete Account?"
                textStyle: Theme.outfitBold
                size: 20
            }
            AppText {
                width: parent.width
                text: "This permanently deletes your account and personal data. This cannot be undone."
                size: 14
                wrapMode: Text.Wrap
            }
            Row {
                anchors.right: parent.right
                spacing: 10

                PlainBtn {
                    objectName: "cancelDeletion"
                    text: "Cancel"
                    color: Theme.inputFill
                    textColor: Theme.text
                    onTap: confirmDialog.close()
                }
                PlainBtn {
                    objectName: "deleteForever"
                    text: "Delete Forever"
                    color: "#EF4444"
                    onTap: {
                        confirmDialog.close();
                        form.confirm();
                    }
                }
            }
        }
    }
}
