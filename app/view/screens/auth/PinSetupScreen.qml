// The first PIN set-up: a PIN, the same PIN again with the warning that a
// forgotten PIN costs the account. Saved, it goes on to the recovery phrase
// (after registration) or to the main frame.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

AuthPage {
    id: root

    property string recoveryPhrase

    objectName: "pinSetupScreen"
    backText: form.phase === 0 ? "Back" : "Re-enter PIN"
    onBack: {
        if (form.phase === 0)
            StackView.view.pop();
        else
            form.restart();
    }

    PinSetupForm {
        id: form

        onClearEntry: code.clear()
        onSaved: {
            if (root.recoveryPhrase.length > 0)
                root.StackView.view.push(Qt.resolvedUrl("RecoveryPhraseScreen.qml"),
                                         {recoveryPhrase: root.recoveryPhrase});
            else
                AppShell.openMainShell();
        }
    }

    AuthHeader {
        title: form.phase === 0 ? "Set Up Your PIN" : "Confirm Your PIN"
        subtitle: form.phase === 0 ? "Create a 6-digit PIN to secure your account"
                                   : "Re-enter your 6-digit PIN to confirm"
        icon: "lock"
        compact: root.isCompactHeight
    }

    PinCodeField {
        id: code

        objectName: "pinCode"
        showBars: true
        inputEnabled: !form.busy
        onCompleted: digits => form.enter(digits)
    }

    AppText {
        width: parent.width
        text: "You'll use this PIN to access Tirn VPN"
        size: 14
        color: Theme.mutedText
        horizontalAlignment: Text.AlignHCenter
        visible: form.phase === 0
    }

    AuthWarningBox {
        title: "Critical Warning"
        text: "If you forget your APP PIN or exceed the maximum number of incorrect PIN attempts, your account will be permanently deleted from the server. Once deleted, the account and all associated data cannot be recovered."
        accent: Theme.error
        visible: form.phase === 1
    }

    AuthCheckRow {
        objectName: "acknowledge"
        text: "I understand that forgetting my PIN will result in permanent account deletion."
        checked: form.acknowledged
        onToggled: on => form.acknowledged = on
        visible: form.phase === 1
    }

    AuthBusyOverlay {
        parent: root
        running: form.busy
    }
}
