// A surface card of the theme (corner radius 12, elevation 2) holding a
// column of content, with an optional heading.
import QtQuick
import TirnVPN

Item {
    id: root

    default property alias content: body.data
    property string title
    property alias spacing: body.spacing
    property real padding: 20

    implicitWidth: 320
    implicitHeight: body.y + body.height + padding

    SoftShadow {
        anchors.fill: parent
        radius: Theme.cardRadius
        elevation: Theme.cardElevation
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.cardRadius
        color: Theme.surface
        border.width: Theme.isDark ? 0 : 1
        border.color: Theme.divider
    }

    AppText {
        id: heading

        x: root.padding
        y: root.padding - 2
        width: root.width - 2 * root.padding
        text: root.title
        textStyle: Theme.outfitMedium
        size: 13
        color: Theme.mutedText
        font.capitalization: Font.AllUppercase
        font.letterSpacing: 0.8
        elide: Text.ElideRight
        visible: text.length > 0
    }

    Column {
        id: body

        x: root.padding
        y: heading.visible ? heading.y + heading.height + 12 : root.padding
        width: root.width - 2 * root.padding
        spacing: 12
    }
}
