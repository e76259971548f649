// Two form fields side by side, each half the width.
import QtQuick

Row {
    id: root

    width: parent ? parent.width : 400
    spacing: 12

    onChildrenChanged: layoutChildren()
    onWidthChanged: layoutChildren()
    Component.onCompleted: layoutChildren()

    function layoutChildren() {
        for (let i = 0; i < children.length; ++i)
            children[i].width = (width - spacing) / 2;
    }
}
