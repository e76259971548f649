// The registration screen: personal details, the credentials twice, the
// acknowledgement that lost credentials cannot be recovered. A new account
// goes on to the PIN set-up with its recovery phrase.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

AuthPage {
    id: root

    objectName: "registrationScreen"
    backText: "Back"
    onBack: StackView.view.pop()

    property bool acknowledged: false

    RegistrationForm {
        id: form

        onRegistered: phrase => {
            const view = root.StackView.view;
            if (view)
                view.replace(null, Qt.resolvedUrl("PinSetupScreen.qml"), {recoveryPhrase: phrase});
        }
    }

    function fields() {
        return {
            firstName: firstName.text,
            lastName: lastName.text,
            displayName: displayName.text,
            email: email.text,
            phone: phone.text,
            username: username.text,
            usernameRepeat: usernameRepeat.text,
            password: password.text,
            passwordRepeat: passwordRepeat.text
        };
    }

    function submit() {
        root.forceActiveFocus();
        form.submit(fields(), root.acknowledged);
    }

    AuthHeader {
        title: "Create Your Account"
        subtitle: "Join Tirn VPN for private & secure browsing"
        compact: true
    }

    AuthSectionTitle {
        text: "Personal Information"
    }

    AuthFieldPair {
        AuthLabeledField {
            id: firstName

            objectName: "firstNameField"
            label: "First Name (Optional)"
            placeholder: "First name"
            error: form.fieldErrors.firstName || ""
        }
        AuthLabeledField {
            id: lastName

            objectName: "lastNameField"
            label: "Last Name (Optional)"
            placeholder: "Last name"
            error: form.fieldErrors.lastName || ""
        }
    }

    AuthFieldPair {
        AuthLabeledField {
            id: displayName

            objectName: "displayNameField"
            label: "Display Name"
            placeholder: "Choose a display name"
            error: form.fieldErrors.displayName || ""
        }
        AuthLabeledField {
            id: email

            objectName: "emailField"
            label: "Email (Optional)"
            placeholder: "Email address (optional)"
            error: form.fieldErrors.email || ""
        }
    }

    AuthLabeledField {
        id: phone

        objectName: "phoneField"
        width: parent.width
        label: "Phone Number (Optional)"
        placeholder: "Phone number (optional)"
        error: form.fieldErrors.phone || ""
    }

    AuthSectionTitle {
        text: "Account Credentials"
    }

    AuthFieldPair {
        AuthLabeledField {
            id: username

            objectName: "usernameField"
            label: "Username"
            placeholder: "Choose a username"
            error: form.fieldErrors.username || ""
        }
        AuthLabeledField {
            id: usernameRepeat

            objectName: "usernameRepeatField"
            label: "Confirm Username"
            placeholder: "Re-enter username"
            error: form.fieldErrors.usernameRepeat || ""
        }
    }

    AuthFieldPair {
        AuthLabeledField {
            id: password

            objectName: "passwordField"
            label: "Password"
            placeholder: "Create a password"
            secret: true
            error: form.fieldErrors.password || ""
        }
        AuthLabeledField {
            id: passwordRepeat

            objectName: "passwordRepeatField"
            label: "Confirm Password"
            placeholder: "Confirm password"
            secret: true
            error: form.fieldErrors.passwordRepeat || ""
        }
    }

    Rectangle {
        width: parent.width
        height: notice.implicitHeight + 24
        radius: 10
        color: Theme.primaryTint

        AppIcon {
            id: shield

            x: 12
            y: 12
            width: 20
            height: 20
            name: "shield"
            color: Theme.primary
        }
        AppText {
            id: notice

            x: shield.x + shield.width + 10
            y: 12
            width: parent.width - x - 12
            text: "Tirn VPN cannot recover forgotten credentials. Keep your Username & Password safe."
            size: 13
            wrapMode: Text.Wrap
        }
    }

    AuthCheckRow {
        objectName: "acknowledge"
        round: true
        text: "I acknowledge"
        checked: root.acknowledged
        onToggled: on => root.acknowledged = on
    }

    PlainBtn {
        objectName: "createAccountButton"
        width: parent.width
        text: "Create Account"
        isLoading: form.busy
        loaderColor: "white"
        onTap: root.submit()
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter

        AppText {
            text: "Already have an account?  "
            size: 14
            color: Theme.mutedText
        }
        AuthTextLink {
            objectName: "signInLink"
            text: "Sign In"
            onTap: root.StackView.view.pop()
        }
    }
}
