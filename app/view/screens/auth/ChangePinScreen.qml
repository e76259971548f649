// The PIN change (and, with `duress`, the duress PIN set-up or change): the
// current account PIN, the new PIN, the new PIN again with its warning.
// Closes with the result true after a successful save (`finished`).
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

AuthPage {
    id: root

    property alias duress: form.duress

    signal finished(bool changed)

    objectName: "changePinScreen"
    backText: form.screenTitle
    onBack: form.back()

    PinChangeForm {
        id: form

        onClearEntry: code.clear()
        onFinished: changed => {
            root.finished(changed);
            if (root.StackView.view)
                root.StackView.view.pop();
        }
    }

    AuthHeader {
        title: form.stepTitle
        subtitle: form.stepText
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

    AuthWarningBox {
        title: form.warningTitle
        text: form.warningText
        accent: Theme.error
        visible: form.step === 2
    }

    AuthCheckRow {
        objectName: "acknowledge"
        text: form.acknowledgeText
        checked: form.acknowledged
        onToggled: on => form.acknowledged = on
        visible: form.step === 2
    }

    AuthBusyOverlay {
        parent: root
        running: form.busy
    }
}
