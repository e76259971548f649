// A six-box numeric code entry: each digit shows as `mask` (the digit
// itself when `mask` is empty), `completed` comes with the sixth digit.
// With `showBars`, six short bars under it light up for the digits so far.
// Type anywhere on the boxes; Backspace removes the last digit.
import QtQuick
import TirnVPN

Column {
    id: root

    property string mask: "*"
    property bool showBars: false
    property real minBox: 36
    property real maxBox: 48
    readonly property alias code: input.text
    readonly property real boxWidth: Math.max(minBox, Math.min(maxBox, (width - 5 * 10) / 6))
    property alias inputEnabled: input.enabled

    signal completed(string code)
    signal edited(string code)

    function clear() {
        input.text = "";
    }
    function focusEntry() {
        input.forceActiveFocus();
    }
    // Types `digits` as if from the keyboard (tests, paste).
    function type(digits) {
        input.insert(input.cursorPosition, digits);
    }

    width: parent ? parent.width : 360
    spacing: 12
    // Back from a check: ready for the next code.
    onInputEnabledChanged: if (inputEnabled) input.forceActiveFocus()

    Item {
        width: parent.width
        height: root.boxWidth * 1.15

        TextInput {
            id: input

            objectName: "codeInput"
            anchors.fill: parent
            opacity: 0
            maximumLength: 6
            inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhSensitiveData
            validator: RegularExpressionValidator {
                regularExpression: /[0-9]{0,6}/
            }
            cursorVisible: false
            Component.onCompleted: forceActiveFocus()
            onTextChanged: {
                root.edited(text);
                if (text.length === 6)
                    root.completed(text);
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10

            Repeater {
                model: 6

                Rectangle {
                    required property int index
                    readonly property bool filled: index < input.text.length
                    readonly property bool current: input.activeFocus && index === input.text.length

                    width: root.boxWidth
                    height: root.boxWidth * 1.15
                    radius: Theme.inputRadius
                    color: Theme.inputFill
                    border.width: current ? Theme.inputFocusedBorderWidth : 1
                    border.color: current || filled ? Theme.primary : Theme.inputBorder
                    opacity: input.enabled ? 1 : 0.6

                    AppText {
                        anchors.centerIn: parent
                        text: parent.filled ? (root.mask.length > 0 ? root.mask
                                                                   : input.text[parent.index])
                                            : ""
                        textStyle: Theme.outfitBold
                        size: Math.round(root.boxWidth * 0.5)
                    }
                }
            }
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.IBeamCursor
            onClicked: input.forceActiveFocus()
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        visible: root.showBars

        Repeater {
            model: 6

            Rectangle {
                required property int index

                objectName: "pinBar"
                width: 22
                height: 4
                radius: 2
                color: index < input.text.length ? Theme.primary : Theme.inputBorder
            }
        }
    }
}
