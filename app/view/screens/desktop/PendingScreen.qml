// Stands in for a screen this build does not hold: its title and a short
// line, in the look of the application.
import QtQuick
import TirnVPN

Rectangle {
    id: root

    property string title

    color: Theme.background

    Column {
        anchors.centerIn: parent
        spacing: 10
        width: Math.min(parent.width - 48, 420)

        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            textStyle: Theme.outfitBold
            size: 26
        }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "This part of TirnVPN is not available in this build."
            size: 15
            color: Theme.mutedText
        }
    }
}
