// The PIN lock. At the start (`appLock` false) a correct PIN opens the main
// frame; as the application lock over the running application it closes
// and leaves the page below as it was. Wrong PINs count towards the limit
// of ten, which signs the user out; the duress PIN erases the account.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

AuthPage {
    id: root

    property alias appLock: form.isAppLock

    objectName: "pinLockScreen"

    PinLockForm {
        id: form

        onUnlocked: {
            if (isAppLock && root.StackView.view)
                root.StackView.view.pop();
            else
                AppShell.openMainShell();
        }
        onRejected: code.clear()
        onSignedOut: AppShell.openSignIn()
    }

    AuthHeader {
        title: "Enter Your PIN"
        subtitle: "Enter your 6-digit PIN to continue"
        icon: "lock"
        compact: root.isCompactHeight
    }

    Item {
        width: 1
        height: 6
    }

    PinCodeField {
        id: code

        objectName: "pinCode"
        showBars: true
        inputEnabled: !form.busy
        onCompleted: digits => form.enter(digits)
    }

    Item {
        width: parent.width
        height: 36

        Spinner {
            anchors.centerIn: parent
            size: 24
            color: Theme.primary
            visible: form.busy
        }
    }

    AuthTextLink {
        objectName: "useUsername"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Login with Username"
        onTap: form.useUsername()
    }
}
