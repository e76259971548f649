import QtQuick
import QtTest
import TirnVPN

// The Servers tab over the real controller: the count line follows the
// search, choosing a server connects and goes back to the VPN tab, and a
// tap on the active server leaves the connection alone.
Item {
    id: window

    width: 1000
    height: 720

    Component {
        id: screenComponent

        DesktopServersScreen {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "ServersScreen"
        when: windowShown

        property var screen
        property int selectedSignals: 0

        function init() {
            harness.reset();
            verify(harness.signIn());
            screen = createTemporaryObject(screenComponent, window);
            selectedSignals = 0;
            screen.serverSelected.connect(() => ++selectedSignals);
            tryCompare(screen, "isRefreshing", false);
        }

        function rowWithSubtitleOrTitle(list, pred) {
            for (let i = 0; i < list.count; ++i) {
                const r = screen.rows.rowAt(i);
                if (pred(r))
                    return i;
            }
            return -1;
        }

        function test_countLineFollowsSearch() {
            const total = HomeController.servers.length;
            compare(findChild(screen, "serverCount").text, total + " servers available");
            const first = HomeController.servers[0];
            const search = findChild(screen, "serverSearch");
            search.text = first.name.toUpperCase();
            tryCompare(screen.rows, "matchCount", 1);
            compare(findChild(screen, "serverCount").text, "1 servers available");
            search.text = "no-such-place";
            tryVerify(() => findChild(screen, "noServers").visible);
        }

        function test_chooseConnectsAndActiveTapDoesNothing() {
            const list = findChild(screen, "serverList");
            tryVerify(() => list.count > 0 && list.itemAtIndex(0) !== null);
            // Open the first group when it is a header.
            if (screen.rows.rowAt(0).kind === ServerListModel.Group)
                mouseClick(list.itemAtIndex(0));
            const row = rowWithSubtitleOrTitle(list, r => r.kind !== ServerListModel.Group);
            verify(row >= 0);
            tryVerify(() => list.itemAtIndex(row) !== null);
            mouseClick(list.itemAtIndex(row));
            compare(selectedSignals, 1);
            tryVerify(() => harness.calls.some(c => c.startsWith("start ")), 5000);
            harness.advance(100);
            harness.advance(1500);
            tryCompare(HomeController, "vpnState", "connected");
            harness.clearCalls();
            const selectedRow = rowWithSubtitleOrTitle(list, r => r.selected);
            verify(selectedRow >= 0);
            tryVerify(() => list.itemAtIndex(selectedRow) !== null);
            mouseClick(list.itemAtIndex(selectedRow));
            compare(selectedSignals, 2, "the VPN tab is shown all the same");
            // A switch would have begun within the click.
            verify(!HomeController.isSwitchingServer);
            compare(harness.calls.length, 0, "no switch: " + harness.calls.join(", "));
            tryVerify(() => findChild(list.itemAtIndex(selectedRow), "connectedPill").visible, 5000);
        }
    }
}
