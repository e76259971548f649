// The password reset by recovery phrase, in three steps: the user name and
// the phrase, the two-factor code when the account has two-factor on, the
// new password. Done, it closes back to the sign-in screen.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

AuthPage {
    id: root

    objectName: "passwordResetScreen"
    backText: " "
    onBack: form.back()

    PasswordResetForm {
        id: form

        onCloseRequested: root.StackView.view.pop()
        onDone: root.StackView.view.pop()
        onStepChanged: {
            code.clear();
            if (step === 1)
                code.focusEntry();
        }
    }

    // Step 0: the recovery phrase.
    Column {
        objectName: "phraseStep"
        width: parent.width
        spacing: 14
        visible: form.step === 0

        AuthHeader {
            title: "Reset Password"
            subtitle: "Enter your username and the 12-character recovery phrase you received during signup."
            icon: "key"
            compact: root.isCompactHeight
        }
        AuthLabeledField {
            id: username

            objectName: "usernameField"
            width: parent.width
            label: "Username"
            placeholder: "Enter your username"
            onAccepted: phrase.field.forceActiveFocus()
        }
        AuthLabeledField {
            id: phrase

            objectName: "phraseField"
            width: parent.width
            label: "Recovery Phrase"
            placeholder: "Enter 12-character phrase"
            maximumLength: 12
            onAccepted: form.verify(username.text, phrase.text)
        }
        PlainBtn {
            objectName: "verifyButton"
            width: parent.width
            text: "Verify"
            isLoading: form.busy
            loaderColor: "white"
            onTap: form.verify(username.text, phrase.text)
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter

            AppText {
                text: "Remember your password? "
                size: 14
                color: Theme.mutedText
            }
            AuthTextLink {
                text: "Sign In"
                onTap: root.StackView.view.pop()
            }
        }
    }

    // Step 1: the two-factor code.
    Column {
        objectName: "codeStep"
        width: parent.width
        spacing: 18
        visible: form.step === 1

        AuthHeader {
            title: "Enter 2FA Code"
            subtitle: "Enter the 6-digit code from your authenticator app."
            icon: "lock"
            compact: root.isCompactHeight
        }
        PinCodeField {
            id: code

            objectName: "twoFactorCode"
            mask: ""
            onCompleted: digits => form.enterCode(digits)
        }
    }

    // Step 2: the new password.
    Column {
        objectName: "passwordStep"
        width: parent.width
        spacing: 14
        visible: form.step === 2

        AuthHeader {
            title: "Set New Password"
            subtitle: "Enter your new password."
            icon: "lock"
            compact: root.isCompactHeight
        }
        AuthLabeledField {
            id: newPassword

            objectName: "newPasswordField"
            width: parent.width
            label: "New Password"
            placeholder: "Enter new password"
            secret: true
            onAccepted: confirmation.field.forceActiveFocus()
        }
        AuthLabeledField {
            id: confirmation

            objectName: "confirmationField"
            width: parent.width
            label: "Confirm Password"
            placeholder: "Confirm new password"
            secret: true
            onAccepted: form.resetPassword(newPassword.text, confirmation.text)
        }
        PlainBtn {
            objectName: "resetButton"
            width: parent.width
            text: "Reset Password"
            isLoading: form.busy
            loaderColor: "white"
            onTap: form.resetPassword(newPassword.text, confirmation.text)
        }
    }
}
