// The body of a form-like page: a column of content, centred horizontally
// and never wider than `maxWidth`; centred vertically while it is shorter
// than the page, scrolling when longer. The bottom inset is the height an
// on-screen keyboard hides plus 24; dragging the content hides the keyboard.
// Give it the page's whole height (anchors.fill or a layout).
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window

Flickable {
    id: root

    default property alias content: column.data
    property alias spacing: column.spacing
    property real maxWidth: 480
    property real leftInset: 24
    property real topInset: 24
    property real rightInset: 24
    readonly property real bottomInset: Qt.inputMethod.keyboardRectangle.height + 24
    // Screens shrink their headers on a window lower than 700.
    readonly property bool isCompactHeight: (Window.window ? Window.window.height : height) < 700
    readonly property real availableWidth: Math.max(0, width - leftInset - rightInset)

    clip: true
    contentWidth: width
    contentHeight: Math.max(height, column.height + topInset + bottomInset)
    boundsBehavior: Flickable.StopAtBounds
    onMovementStarted: Qt.inputMethod.hide()

    ScrollBar.vertical: ScrollBar {
        policy: root.contentHeight > root.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
    }

    Column {
        id: column

        width: Math.min(root.maxWidth, root.availableWidth)
        x: root.leftInset + (root.availableWidth - width) / 2
        y: root.topInset + Math.max(0, (root.height - root.topInset - root.bottomInset - height) / 2)
    }
}
