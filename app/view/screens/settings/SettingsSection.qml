// A heading and, under it, a card holding rows separated by thin lines (the
// last row draws none).
import QtQuick
import TirnVPN

Column {
    id: root

    property string title
    default property alias rows: body.data

    width: parent ? parent.width : 400
    spacing: 10

    AppText {
        x: 4
        text: root.title
        textStyle: Theme.outfitBold
        size: 13
        color: Theme.mutedText
        font.capitalization: Font.AllUppercase
        font.letterSpacing: 0.8
    }

    Item {
        width: parent.width
        height: body.height + 8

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
        Column {
            id: body

            y: 4
            width: parent.width

            Component.onCompleted: {
                for (let i = 0; i < children.length; ++i)
                    children[i].visibleChanged.connect(markLast);
                markLast();
            }

            // Also called by rows going away while the page is torn down,
            // when the column has no children left to look at.
            function markLast() {
                const rows = body ? body.children : undefined;
                if (!rows)
                    return;
                let last = null;
                for (let i = 0; i < rows.length; ++i) {
                    const row = rows[i];
                    if (!row || row.showDivider === undefined)
                        continue;
                    row.showDivider = true;
                    if (row.visible)
                        last = row;
                }
                if (last)
                    last.showDivider = false;
            }
        }
    }
}
