import QtQuick
import QtTest
import TirnVPN

Item {
    id: root

    width: 1000
    height: 720

    SnakeBarHost {
        id: host

        anchors.fill: parent
    }

    TestCase {
        name: "MySnakeBar"
        when: windowShown

        readonly property Item card: findChild(host, "snakeBarCard")

        function cleanup() {
            MySnakeBar.dismiss();
            tryVerify(() => !card.visible, 3000);
            ThemeController.setDarkMode(false);
        }

        function test_messageCard() {
            MySnakeBar.showSnakeBar("Settings saved", "");
            compare(MySnakeBar.kind, MySnakeBar.Success);
            compare(findChild(host, "snakeBarTitle").text, "Settings saved");
            verify(!findChild(host, "snakeBarMessage").visible);  // no empty line
            tryCompare(card, "y", 16, 3000);  // at the top, 16 from the edge
            compare(card.width, 420);
            compare(card.x, (root.width - 420) / 2);
        }

        function test_narrowWindowKeepsTheEdges() {
            root.width = 300;
            MySnakeBar.showInfoSnakeBar("Servers", "The list is up to date.");
            compare(card.width, 300 - 32);
            root.width = 1000;
        }

        function test_aSecondMessageReplacesTheFirstAtOnce() {
            MySnakeBar.showSuccessSnakeBar("Copied", "The address is on the clipboard.");
            tryCompare(card, "y", 16, 3000);
            MySnakeBar.showErrorSnakeBar("Connection failed", "Try another server.");
            compare(findChild(host, "snakeBarTitle").text, "Connection failed");
            compare(findChild(host, "snakeBarMessage").text, "Try another server.");
            compare(card.y, 16);  // replaced where it stands
        }

        function test_borderFollowsKindAndTheme_data() {
            return [{tag: "light", dark: false, alpha: 0.45}, {tag: "dark", dark: true, alpha: 0.55}];
        }

        function test_borderFollowsKindAndTheme(data) {
            ThemeController.setDarkMode(data.dark);
            MySnakeBar.showWarningSnakeBar("Kill switch", "Traffic is blocked until you reconnect.");
            const box = findChild(card, "snakeBarSurface");
            fuzzyCompare(box.border.color.a, data.alpha, 0.01);
            fuzzyCompare(box.border.color.r, 0xF5 / 255, 0.01);
        }

        function test_swipeAwayDismisses() {
            MySnakeBar.showInfoSnakeBar("Update", "A new version is ready.");
            tryCompare(card, "y", 16, 3000);
            mouseDrag(card, 40, 20, 220, 0);
            tryCompare(MySnakeBar, "showing", false);
        }

        function test_aShortSwipeSpringsBack() {
            MySnakeBar.showInfoSnakeBar("Update", "A new version is ready.");
            tryCompare(card, "y", 16, 3000);
            mouseDrag(card, 40, 20, 60, 0);
            verify(MySnakeBar.showing);
            tryCompare(card, "x", (root.width - card.width) / 2);
        }
    }
}
