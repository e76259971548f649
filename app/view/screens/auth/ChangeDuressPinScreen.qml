// The duress PIN set-up and change: a second PIN that, typed at the PIN
// lock, deletes the account. Closes with the result true after a save.
import QtQuick

ChangePinScreen {
    objectName: "changeDuressPinScreen"
    duress: true
}
