import QtQuick
import QtTest
import TirnVPN

// The home screen over the real controller and a scripted tunnel: the
// button connects, disconnects and cancels; the clock runs on the
// controller's time; a server switch never shows "disconnected"; the
// location card and the public IP follow the controller.
Item {
    id: window

    width: 1000
    height: 720

    Component {
        id: homeComponent

        DesktopHomeScreen {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "Home"
        when: windowShown

        property var home
        property var titles: []

        function init() {
            harness.reset();
            verify(harness.signIn());
            // A start left by the test before (the panel's choice) has
            // to be wound down before this one presses the button.
            tryCompare(HomeController, "vpnState", "disconnected");
            home = createTemporaryObject(homeComponent, window);
            titles = [];
            home.titleChanged.connect(() => titles.push(home.title));
        }

        function text(name) {
            return findChild(home, name).text;
        }

        function press() {
            mouseClick(findChild(home, "powerTap"));
        }

        function connectNow() {
            press();
            harness.advance(100);
            tryVerify(() => text("stageTitle").startsWith("Connecting"));
            compare(text("stageLine"), "Securing your connection");
            verify(findChild(home, "progressRing").visible);
            harness.advance(1500);
            tryCompare(findChild(home, "stageTitle"), "text", "Connected");
        }

        function test_connectThenDisconnect() {
            compare(text("stageTitle"), "Disconnected");
            compare(text("stageLine"), "Tap the button to connect");
            connectNow();
            verify(harness.calls[0].startsWith("start "), harness.calls.join(", "));
            compare(text("stageLine"), "00:00:00");
            compare(findChild(home, "locationPill").children[0].text, "Active");
            press();
            tryVerify(() => harness.calls.some(c => c.startsWith("stop")), 5000, harness.calls.join(", "));
            tryCompare(findChild(home, "stageTitle"), "text", "Disconnected");
            compare(text("stageLine"), "Tap the button to connect");
        }

        function test_cancelWhileConnecting() {
            harness.setScript("never");
            press();
            harness.advance(100);
            tryVerify(() => text("stageTitle").startsWith("Connecting"));
            // Presses right after the start are taken as a double tap; a
            // later one cancels the attempt.
            harness.advance(9000);
            press();
            tryVerify(() => harness.calls.some(c => c.startsWith("stop")), 5000, harness.calls.join(", "));
            tryCompare(findChild(home, "stageTitle"), "text", "Disconnected");
        }

        function test_clockRunsOnTheControllersTime() {
            connectNow();
            for (let i = 0; i < 65; ++i)
                harness.advance(1000);
            tryCompare(findChild(home, "stageLine"), "text", "00:01:05");
            // A dropped tunnel stops the clock.
            harness.publish("disconnected");
            tryCompare(findChild(home, "stageLine"), "text", "Tap the button to connect");
        }

        function test_switchNeverShowsDisconnected() {
            connectNow();
            for (let i = 0; i < 3; ++i)
                harness.advance(1000);
            tryCompare(findChild(home, "stageLine"), "text", "00:00:03");
            titles = [];
            // Another server than the one connected to (picked at random
            // when none was chosen).
            tryVerify(() => HomeController.hasSelectedServer);
            const current = HomeController.selectedServer.id;
            const other = HomeController.servers.find(s => s.id !== current);
            harness.clearCalls();
            HomeController.saveSelectedServer(other.id);
            // A switch, or a new start when the protocol changes with the server.
            tryVerify(() => harness.calls.length > 0, 5000);
            // The old tunnel's drop arrives in the middle of the switch.
            harness.publish("disconnected");
            // The new tunnel's stages come on the test's clock: move it on
            // until the switch is over (the switch may still be on its way
            // to the tunnel when the clock first moves).
            tryVerify(() => {
                harness.advance(100);
                return !HomeController.holdConnectedUi;
            }, 10000);
            compare(text("stageTitle"), "Connected");
            verify(titles.indexOf("Disconnected") < 0, "titles seen: " + titles.join(", "));
            verify(!titles.some(t => t.startsWith("Connecting")), "titles seen: " + titles.join(", "));
            // The clock kept its time through the switch.
            verify(text("stageLine") >= "00:00:03", text("stageLine"));
            compare(findChild(home, "locationTitle").text, other.vpn_country);
        }

        // Runs first (test functions run in name order), while the
        // controller has no selected server yet.
        function test_aNewControllerOffersAutoConnect() {
            verify(!HomeController.hasSelectedServer);
            compare(text("locationTitle"), "Auto Connect");
            compare(text("locationLine"), "Picks the best server for you");
            compare(text("publicIp"), HomeController.publicIp.length > 0
                    ? "IP: " + HomeController.publicIp : "IP: ...");
        }

        function test_locationAndIpFollowTheConnection() {
            harness.setPublicIp("198.51.100.77");
            connectNow();
            for (let i = 0; i < 10; ++i)
                harness.advance(1000);
            tryCompare(findChild(home, "publicIp"), "text", "IP: 198.51.100.77");
            verify(HomeController.hasSelectedServer);
            compare(text("locationTitle"), HomeController.selectedServer.vpn_country);
            compare(text("locationLine"), HomeController.selectedServer.name);
            harness.setPublicIp("203.0.113.7");
        }

        function test_panelOpensAndChoosingCloses() {
            mouseClick(findChild(home, "locationCard"));
            verify(home.panelOpen);
            const loader = findChild(home, "panelLoader");
            tryVerify(() => loader.item !== null);
            const panel = loader.item;
            tryVerify(() => panel.rows.rowCount() > 0);
            // The servers whose profile names a host are measured.
            tryVerify(() => Object.keys(panel.reachability.results).length > 0,
                      10000, JSON.stringify(panel.reachability.results));
            const list = findChild(panel, "panelList");
            tryVerify(() => list.count > 0 && list.itemAtIndex(0) !== null);
            // The sheet has slid in (a click during the slide lands
            // wherever the row was a frame ago).
            tryCompare(findChild(panel, "panelSheet"), "y", 0);
            // A row that chooses a server (a header of several only opens
            // its group); the order follows the measurements.
            let row = -1;
            for (let i = 0; i < list.count && row < 0; ++i) {
                const r = panel.rows.rowAt(i);
                if (r.kind !== ServerListModel.Group || r.serverCount === 1)
                    row = i;
            }
            verify(row >= 0);
            tryVerify(() => list.itemAtIndex(row) !== null);
            mouseClick(list.itemAtIndex(row));
            tryCompare(home, "panelOpen", false);
            tryVerify(() => harness.calls.some(c => c.startsWith("start ")), 5000);
        }

        function test_veilCloses() {
            mouseClick(findChild(home, "locationCard"));
            verify(home.panelOpen);
            mouseClick(findChild(home, "panelVeil"), 10, 10);
            compare(home.panelOpen, false);
        }
    }
}
