// A label over a text field, with the rule's message under it when the
// field breaks one. `secret` hides the text behind an eye button that
// shows it.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Column {
    id: root

    property string label
    property alias placeholder: field.placeholderText
    property alias text: field.text
    property alias field: field
    property string error
    property bool secret: false
    property bool revealed: false
    property int maximumLength: 32767

    signal accepted

    spacing: 6

    AppText {
        width: parent.width
        text: root.label
        textStyle: Theme.outfitMedium
        size: 14
        elide: Text.ElideRight
    }

    AppTextField {
        id: field

        objectName: "input"
        width: parent.width
        echoMode: root.secret && !root.revealed ? TextInput.Password : TextInput.Normal
        inputMethodHints: root.secret ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                      : Qt.ImhNoPredictiveText
        maximumLength: root.maximumLength
        rightPadding: root.secret ? 44 : 14
        onAccepted: root.accepted()

        Item {
            objectName: "eyeButton"
            width: 40
            height: parent.height
            anchors.right: parent.right
            visible: root.secret

            AuthEyeIcon {
                anchors.centerIn: parent
                open: root.revealed
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.revealed = !root.revealed
            }
        }
    }

    AppText {
        objectName: "fieldError"
        width: parent.width
        text: root.error
        size: 12
        color: Theme.error
        wrapMode: Text.Wrap
        visible: text.length > 0
    }
}
