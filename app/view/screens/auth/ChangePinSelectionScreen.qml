// The choice between changing the PIN and setting up or changing the
// duress PIN. Without a PIN on the account it says so and closes.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

AuthPage {
    id: root

    objectName: "changePinSelectionScreen"
    backText: "Change PIN"
    onBack: StackView.view.pop()

    PinChoiceForm {
        id: form

        onCloseRequested: {
            if (root.StackView.view)
                root.StackView.view.pop();
        }
    }

    Component.onCompleted: form.load()
    StackView.onActivated: form.refresh()

    Spinner {
        anchors.horizontalCenter: parent.horizontalCenter
        size: 36
        color: Theme.primary
        visible: form.loading
    }

    Column {
        width: parent.width
        spacing: 16
        visible: !form.loading

        AuthHeader {
            title: "Select which PIN you want to change"
            subtitle: "You will need to verify your current PIN before changing it"
            icon: "lock"
            compact: root.isCompactHeight
        }

        AuthOptionCard {
            objectName: "changePinOption"
            title: "Change PIN"
            text: "Change your regular PIN used to access the app"
            icon: "lock"
            onTap: root.StackView.view.push(Qt.resolvedUrl("ChangePinScreen.qml"))
        }

        AuthOptionCard {
            objectName: "duressPinOption"
            title: form.duressSet ? "Change Duress PIN" : "Set up Duress PIN"
            text: form.duressSet ? "Change your emergency Duress PIN"
                                 : "Optional: a second PIN that hides your data in an emergency"
            icon: "shield"
            onTap: root.StackView.view.push(Qt.resolvedUrl("ChangeDuressPinScreen.qml"))
        }
    }
}
