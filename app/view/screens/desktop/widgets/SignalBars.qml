// Four bars of rising height (4 + 2.5 x index, 2.5 wide, 1.5 apart), bottom
// aligned, in the primary colour.
import QtQuick
import TirnVPN

Row {
    spacing: 1.5

    Repeater {
        model: 4

        Rectangle {
            required property int index

            anchors.bottom: parent.bottom
            width: 2.5
            height: 4 + 2.5 * index
            radius: 1
            color: Theme.primary
        }
    }

    height: 11.5
}
