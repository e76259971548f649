// Draws MySnakeBar's message: a floating card at the top of the window, at
// most 420 wide and 16 from the edges, bordered in the kind's colour. It
// enters and leaves with an overshoot over one second and can be swiped
// away sideways. Place it over the whole window.
import QtQuick
import TirnVPN

Item {
    id: root

    readonly property bool shown: MySnakeBar.showing
    readonly property real restY: 16

    z: 1000

    Item {
        id: card

        property real swipe: drag.active ? drag.activeTranslation.x : 0

        objectName: "snakeBarCard"
        width: Math.min(420, root.width - 32)
        height: row.implicitHeight + 28
        x: (root.width - width) / 2 + swipe
        y: root.shown ? root.restY : -height - 24
        opacity: 1 - Math.min(1, Math.abs(swipe) / width)
        visible: y > -height - 24

        Behavior on y {
            NumberAnimation {
                duration: 1000
                easing.type: root.shown ? Easing.OutBack : Easing.InBack
            }
        }
        Behavior on swipe {
            enabled: !drag.active
            NumberAnimation {
                duration: 200
            }
        }

        SoftShadow {
            anchors.fill: parent
            radius: 16
            elevation: 6
        }

        Rectangle {
            objectName: "snakeBarSurface"
            anchors.fill: parent
            radius: 16
            color: Theme.surface
            border.width: 1
            border.color: Qt.rgba(MySnakeBar.color.r, MySnakeBar.color.g, MySnakeBar.color.b,
                                  Theme.isDark ? 0.55 : 0.45)
        }

        Row {
            id: row

            x: 16
            y: 14
            width: parent.width - 32
            spacing: 12

            KindIcon {
                width: 24
                height: 24
                kind: MySnakeBar.kind
                color: MySnakeBar.color
            }

            Column {
                width: row.width - 36
                spacing: 2

                AppText {
                    objectName: "snakeBarTitle"
                    width: parent.width
                    text: MySnakeBar.title
                    textStyle: Theme.outfitBold
                    size: 16
                    wrapMode: Text.Wrap
                    visible: text.length > 0
                }
                AppText {
                    objectName: "snakeBarMessage"
                    width: parent.width
                    text: MySnakeBar.message
                    textStyle: Theme.outfitRegular
                    size: 14
                    color: Theme.isDark ? "#D6D6D6" : "#3A3A3A"
                    wrapMode: Text.Wrap
                    visible: text.length > 0
                }
            }
        }

        DragHandler {
            id: drag

            target: null
            yAxis.enabled: false
            onActiveChanged: {
                if (!active && Math.abs(activeTranslation.x) > card.width / 3)
                    MySnakeBar.dismiss();
            }
        }
    }
}
