import QtQuick
import QtTest
import TirnVPN

Item {
    id: root

    width: 1000
    height: 720

    Component {
        id: bodyComponent

        ScrollablePageBody {
            property alias block: block
            property real blockHeight: 200

            anchors.fill: parent
            maxWidth: 480

            Rectangle {
                id: block

                width: parent.width
                height: blockHeight
                color: "teal"
            }
        }
    }

    TestCase {
        name: "ScrollablePageBody"
        when: windowShown

        function test_shortContentIsCentred() {
            const body = createTemporaryObject(bodyComponent, root);
            const block = body.block;
            waitForRendering(body);
            compare(block.width, 480);  // never wider than maxWidth
            const pos = block.mapToItem(body, 0, 0);
            compare(pos.x, (1000 - 480) / 2);
            // Centred between the top inset (24) and the bottom one (24).
            compare(pos.y, 24 + (720 - 48 - 200) / 2);
            verify(!body.interactive || body.contentHeight <= body.height);
        }

        function test_narrowWindowTakesTheInsets() {
            root.width = 400;
            const body = createTemporaryObject(bodyComponent, root);
            waitForRendering(body);
            compare(body.block.width, 400 - 48);
            compare(body.block.mapToItem(body, 0, 0).x, 24);
            root.width = 1000;
        }

        function test_longContentScrolls() {
            const body = createTemporaryObject(bodyComponent, root, {blockHeight: 2000});
            waitForRendering(body);
            compare(body.block.mapToItem(body.contentItem, 0, 0).y, 24);  // top inset
            compare(body.contentHeight, 2000 + 48);
            body.flick(0, -3000);
            tryVerify(() => body.contentY > 0);
            body.contentY = body.contentHeight - body.height;
            compare(body.block.mapToItem(body, 0, 2000).y, 720 - 24);  // bottom inset
        }

        function test_compactHeight() {
            const body = createTemporaryObject(bodyComponent, root);
            const window = body.Window.window;
            const height = window.height;
            window.height = 699;
            tryCompare(body, "isCompactHeight", true);
            window.height = 700;
            tryCompare(body, "isCompactHeight", false);
            window.height = height;
        }
    }
}
