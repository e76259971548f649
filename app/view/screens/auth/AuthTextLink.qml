// A word that acts as a link, in the primary colour.
import QtQuick
import TirnVPN

AppText {
    id: root

    signal tap

    textStyle: Theme.outfitMedium
    size: 14
    color: Theme.primary
    font.underline: mouse.containsMouse
    Accessible.role: Accessible.Link
    Accessible.name: text

    MouseArea {
        id: mouse

        anchors.fill: parent
        anchors.margins: -4
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tap()
    }
}
