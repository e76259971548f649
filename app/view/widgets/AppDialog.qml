// A modal dialog of the theme: a title, an optional text, the caller's
// content and a row of buttons at the bottom right. Closed by its buttons
// (and by Escape or a click outside while `dismissable`).
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import TirnVPN

Popup {
    id: root

    property string title
    property string text
    property bool dismissable: true
    default property alias content: body.data
    property alias buttons: buttonRow.data

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    modal: true
    focus: true
    padding: 24
    closePolicy: dismissable ? Popup.CloseOnEscape | Popup.CloseOnPressOutside : Popup.NoAutoClose

    background: Item {
        SoftShadow {
            anchors.fill: parent
            radius: Theme.dialogRadius
            elevation: 6
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.dialogRadius
            color: Theme.surface
        }
    }

    contentItem: Column {
        spacing: 14

        AppText {
            objectName: "dialogTitle"
            width: parent.width
            text: root.title
            textStyle: Theme.outfitBold
            size: 20
            wrapMode: Text.Wrap
            visible: text.length > 0
        }
        AppText {
            objectName: "dialogText"
            width: parent.width
            text: root.text
            size: 15
            color: Theme.mutedText
            wrapMode: Text.Wrap
            lineHeight: 1.15
            visible: text.length > 0
        }
        Column {
            id: body

            width: parent.width
            spacing: 12
        }
        Item {
            width: parent.width
            height: buttonRow.height
            visible: buttonRow.children.length > 0

            Row {
                id: buttonRow

                anchors.right: parent.right
                spacing: 10
                topPadding: 6
            }
        }
    }
}
