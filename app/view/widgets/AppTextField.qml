// A text field of the theme: filled, with a thin border that turns into a
// primary-coloured one of width 2 while it has the focus.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

TextField {
    id: root

    font.family: Theme.outfitRegular.family
    font.weight: Theme.outfitRegular.weight
    font.pixelSize: 15
    color: Theme.text
    placeholderTextColor: Theme.mutedText
    selectionColor: Theme.primary
    selectedTextColor: "white"
    leftPadding: 14
    rightPadding: 14
    topPadding: 12
    bottomPadding: 12

    background: Rectangle {
        implicitHeight: 46
        radius: Theme.inputRadius
        color: Theme.inputFill
        border.width: root.activeFocus ? Theme.inputFocusedBorderWidth : 1
        border.color: root.activeFocus ? Theme.primary : Theme.inputBorder
    }
}
