// The sign-in screen: user name and password, the way to a new account and
// to the password reset. A successful sign-in replaces the whole stack with
// the PIN lock (the account's PIN) or, for an account without a PIN, the
// PIN set-up.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

AuthPage {
    id: root

    objectName: "signInScreen"

    SignInForm {
        id: form

        onSignedIn: hasPin => {
            const view = root.StackView.view;
            if (!view)
                return;
            if (hasPin)
                view.replace(null, Qt.resolvedUrl("PinLockScreen.qml"), {appLock: false});
            else
                view.replace(null, Qt.resolvedUrl("PinSetupScreen.qml"), {recoveryPhrase: ""});
        }
    }

    function submit() {
        root.forceActiveFocus();
        form.signIn(username.text, password.text);
    }

    AuthHeader {
        title: "Welcome Back"
        subtitle: "Sign in to continue to Tirn VPN"
        compact: root.isCompactHeight
    }

    Item {
        width: 1
        height: 4
    }

    AuthLabeledField {
        id: username

        objectName: "usernameField"
        width: parent.width
        label: "Username"
        placeholder: "Enter your username"
        onAccepted: password.field.forceActiveFocus()
    }

    AuthLabeledField {
        id: password

        objectName: "passwordField"
        width: parent.width
        label: "Password"
        placeholder: "Enter your password"
        secret: true
        onAccepted: root.submit()
    }

    Item {
        width: parent.width
        height: forgot.implicitHeight

        AuthTextLink {
            id: forgot

            objectName: "forgotPassword"
            anchors.right: parent.right
            text: "Forgot Password?"
            onTap: root.StackView.view.push(Qt.resolvedUrl("PasswordResetScreen.qml"))
        }
    }

    PlainBtn {
        objectName: "signInButton"
        width: parent.width
        text: "Sign In"
        isLoading: form.busy
        loaderColor: "white"
        onTap: root.submit()
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 0

        AppText {
            text: "Don't have an account? "
            size: 14
            color: Theme.mutedText
        }
        AuthTextLink {
            objectName: "signUpLink"
            text: "Sign Up"
            onTap: {
                root.forceActiveFocus();
                root.StackView.view.push(Qt.resolvedUrl("RegistrationScreen.qml"));
            }
        }
    }
}
