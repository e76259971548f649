// The two-factor set-up: the QR code of the otpauth:// address and the
// secret as text to copy, then the first code from the authenticator app,
// which switches two-factor on. Closes with the result true (`finished`).
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

AuthPage {
    id: root

    signal finished(bool enabled)

    objectName: "twoFactorScreen"
    backText: "Back"
    onBack: close(false)

    function close(enabled) {
        root.finished(enabled);
        if (root.StackView.view)
            root.StackView.view.pop();
    }

    TwoFactorForm {
        id: form

        onClearEntry: code.clear()
        onEnabled: root.close(true)
    }

    Component.onCompleted: form.start()

    Spinner {
        objectName: "setupSpinner"
        anchors.horizontalCenter: parent.horizontalCenter
        size: 36
        color: Theme.primary
        visible: form.loading
    }

    // The set-up failed.
    Column {
        objectName: "setupFailed"
        width: parent.width
        spacing: 16
        visible: !form.loading && form.error.length > 0

        AuthHeader {
            title: form.error
            icon: "error"
            iconColor: Theme.error
            compact: true
        }
        PlainBtn {
            objectName: "retryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            text: "Retry"
            onTap: form.start()
        }
    }

    Column {
        objectName: "setupReady"
        width: parent.width
        spacing: 12
        visible: !form.loading && form.error.length === 0 && form.secret.length > 0

        AuthHeader {
            title: "Set Up Two-Factor Authentication"
            subtitle: "Scan the QR code or enter the key in your authenticator app"
            icon: "shield"
            compact: true
        }

        Rectangle {
            readonly property real side: Math.max(100, Math.min(180, root.height - 380))

            anchors.horizontalCenter: parent.horizontalCenter
            width: side + 24
            height: side + 24
            radius: 12
            color: "white"
            border.width: Theme.isDark ? 0 : 1
            border.color: Theme.divider
            visible: form.otpauthUrl.length > 0

            Image {
                objectName: "qrCode"
                anchors.centerIn: parent
                width: parent.side
                height: parent.side
                source: form.qrSource
                sourceSize: Qt.size(parent.side * 2, parent.side * 2)
                smooth: false
                fillMode: Image.PreserveAspectFit
            }
        }

        AuthSectionTitle {
            text: "Secret Key"
            color: Theme.mutedText
        }

        Rectangle {
            width: parent.width
            height: 48
            radius: Theme.inputRadius
            color: Theme.inputFill
            border.width: 1
            border.color: Theme.inputBorder

            TextEdit {
                objectName: "secretText"
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.right: copy.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: form.secret
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: Theme.text
                selectionColor: Theme.primary
                font.family: Theme.outfitMedium.family
                font.weight: Theme.outfitMedium.weight
                font.pixelSize: 15
                font.letterSpacing: 1
            }
            PlainBtn {
                id: copy

                objectName: "copySecret"
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                text: "Copy"
                verticalSpace: 7
                color: Theme.primaryTint
                textColor: Theme.primary
                onTap: form.copySecret()
            }
        }

        AuthSectionTitle {
            text: "Enter Verification Code"
            color: Theme.mutedText
        }
        AppText {
            width: parent.width
            text: "Enter the 6-digit code from your authenticator app"
            size: 14
            color: Theme.mutedText
            wrapMode: Text.Wrap
        }
        PinCodeField {
            id: code

            objectName: "verificationCode"
            mask: ""
            maxBox: 44
            inputEnabled: !form.busy
            onCompleted: digits => form.verify(digits)
        }
        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 22
            color: Theme.primary
            visible: form.busy
        }
    }
}
