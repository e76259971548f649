// The recovery phrase, shown once after registration: copied to the
// clipboard or saved to a file where the user chooses, and only then may
// the user go on to the main frame.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import TirnVPN

AuthPage {
    id: root

    property alias recoveryPhrase: form.phrase

    objectName: "recoveryPhraseScreen"
    backText: "Back"
    onBack: StackView.view.pop()

    RecoveryPhraseForm {
        id: form

        onFinished: AppShell.openMainShell()
    }

    FileDialog {
        id: saveDialog

        title: "Save Recovery Phrase"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Text files (*.txt)"]
        defaultSuffix: "txt"
        selectedFile: form.suggestedFile()
        onAccepted: form.saveTo(selectedFile)
    }

    AuthHeader {
        title: "Your Recovery Phrase"
        subtitle: "This is your 12-character recovery phrase. Save it somewhere safe. You will need it to reset your password if you forget it."
        icon: "key"
        compact: root.isCompactHeight
    }

    Rectangle {
        width: parent.width
        height: phraseText.implicitHeight + 36
        radius: 12
        color: Theme.inputFill
        border.width: 1
        border.color: Theme.inputBorder

        TextEdit {
            id: phraseText

            objectName: "phraseText"
            anchors.centerIn: parent
            width: parent.width - 32
            text: form.phrase
            readOnly: true
            selectByMouse: true
            horizontalAlignment: TextEdit.AlignHCenter
            wrapMode: TextEdit.WrapAnywhere
            color: Theme.text
            selectionColor: Theme.primary
            font.family: Theme.outfitBold.family
            font.weight: Theme.outfitBold.weight
            font.pixelSize: 26
            font.letterSpacing: 3
        }
    }

    AuthFieldPair {
        PlainBtn {
            objectName: "copyButton"
            text: form.copied ? "Copied!" : "Copy"
            color: Theme.primaryTint
            textColor: Theme.primary
            onTap: form.copy()
        }
        PlainBtn {
            objectName: "saveButton"
            text: "Save / Share"
            color: Theme.primaryTint
            textColor: Theme.primary
            onTap: saveDialog.open()
        }
    }

    AuthWarningBox {
        text: "This phrase is shown only once and cannot be retrieved later. If you lose it, you will not be able to reset your password."
    }

    PlainBtn {
        objectName: "continueButton"
        width: parent.width
        text: form.secured ? "Continue" : "Copy phrase first to continue"
        color: form.secured ? Theme.primary : Theme.inputBorder
        textColor: form.secured ? "white" : Theme.mutedText
        onTap: form.finish()
    }
}
