import QtQuick
import QtTest
import TirnVPN
import "../qml_auth/helpers.js" as H

// One user's whole walk through the window, in the local VPN world: the
// data-collection question, the demo account's sign-in, its new PIN, a
// WireGuard connection to the German server, a switch to the Dutch one, a
// multi-hop chain of two (Germany, then Japan as the exit), the disconnect,
// the lock on return from the background, the unlock with the PIN and the
// sign-out. At each stop what the window shows is held against the world:
// the address the backend's echo sees and the client side's WireGuard
// tunnel.
Item {
    id: window

    width: 1000
    height: 720

    Component {
        id: rootComponent

        AppRoot {
            anchors.fill: parent
        }
    }

    TestCase {
        id: tc

        name: "WorldWalk"
        when: windowShown

        readonly property string pin: "246813"
        property var root: null

        function page() {
            return root.stack.currentItem;
        }
        function frame() {
            const p = page();
            verify(p && p.objectName === "mainShell", "the main frame shows");
            return p;
        }
        // A click once the layout is in place, scrolled into view.
        function click(item) {
            verify(item, "something to click");
            tryVerify(() => item.visible && item.width > 0, 10000, "visible: " + item.objectName);
            tryVerify(() => !H.pending(tc, window), 5000);
            // A page stack takes no input while its pages move.
            for (let p = item.parent; p; p = p.parent) {
                if (p.busy !== undefined && p.depth !== undefined)
                    tryVerify(() => !p.busy, 5000, "the page stack settles");
            }
            H.reveal(item);
            tryVerify(() => !H.pending(tc, window), 5000);
            mouseClick(item);
        }
        // Waits for the stack to show the page `name`; says what shows
        // instead (and the last message) when it does not come.
        function waitPage(name, ms) {
            for (let waited = 0; waited < ms && !(page() && page().objectName === name); waited += 50)
                wait(50);
            compare(page() ? page().objectName : "", name,
                    "the last message: " + MySnakeBar.title + " / " + MySnakeBar.message);
        }
        function child(parent, name) {
            let found = null;
            tryVerify(() => (found = findChild(parent, name)) !== null, 10000, name);
            return found;
        }
        function tab(label) {
            click(child(frame(), "tab_" + label));
        }
        // The screen of a tab; a loaded tab's own item.
        function screen(index) {
            const s = frame().screens[index];
            if (s.item === undefined)
                return s;
            tryVerify(() => s.item !== null, 10000, "tab " + index + " loaded");
            return s.item;
        }
        function serverByName(name) {
            const all = HomeController.servers;
            for (let i = 0; i < all.length; ++i)
                if (all[i].name === name)
                    return all[i];
            fail("no server " + name);
        }

        // The Servers tab: the server found by its name is chosen.
        function chooseServer(name) {
            tab("Servers");
            const servers = screen(1);
            tryCompare(servers, "isRefreshing", false, 15000);
            child(servers, "serverSearch").text = name;
            tryCompare(servers.rows, "matchCount", 1, 5000);
            const list = child(servers, "serverList");
            let row = -1;
            tryVerify(() => {
                for (let i = 0; i < list.count; ++i) {
                    const r = servers.rows.rowAt(i);
                    if (r.kind !== ServerListModel.Group && (r.subtitle === name || r.title === name))
                        row = i;
                }
                return row >= 0 && list.itemAtIndex(row) !== null;
            }, 5000, "a row for " + name);
            click(list.itemAtIndex(row));
            // The choice leads back to the VPN tab.
            tryCompare(frame(), "selectedTab", DesktopMainScreen.Tab.Vpn);
            child(servers, "serverSearch").text = "";
        }

        // The window says connected through `name`, and the world agrees:
        // the backend sees the server's address, the tunnel is there.
        function checkConnectedThrough(name) {
            const home = screen(0);
            tryCompare(HomeController, "vpnState", "connected", 60000);
            tryVerify(() => !HomeController.isSwitchingServer && !HomeController.multiHopRunning
                      && !HomeController.busy, 60000, "settled");
            compare(child(home, "stageTitle").text, "Connected");
            compare(child(home, "locationLine").text, name);
            compare(HomeController.currentProtocolLabel, "WireGuard");
            const exit = world.serverIps[name];
            tryCompare(child(home, "publicIp"), "text", "IP: " + exit, 30000);
            compare(world.echoIp(), exit, "the backend's echo sees " + name);
            verify(world.tunnelUp(), "the WireGuard tunnel is up on the client side");
        }
        function checkDisconnected() {
            const home = screen(0);
            tryCompare(HomeController, "vpnState", "disconnected", 30000);
            tryCompare(child(home, "stageTitle"), "text", "Disconnected", 10000);
            tryCompare(child(home, "publicIp"), "text", "IP: " + world.clientIp, 30000);
            compare(world.echoIp(), world.clientIp, "the backend's echo sees the client");
            verify(!world.tunnelUp(), "no tunnel left on the client side");
        }
        function power() {
            click(child(screen(0), "powerTap"));
        }
        // Settings: a page of the Settings tab opened from its row.
        function openSetting(row) {
            tab("Settings");
            const settings = screen(4);
            click(child(settings, row));
            tryCompare(settings.stack, "depth", 2, 5000);
            tryVerify(() => !settings.stack.busy, 5000);
            return settings.stack.currentItem;
        }
        function closeSetting(pageItem) {
            const settings = screen(4);
            click(child(pageItem, "backButton"));
            tryCompare(settings.stack, "depth", 1, 5000);
        }

        function test_walk() {
            verify(world.echoIp() === world.clientIp, "the world answers before the walk");
            root = createTemporaryObject(rootComponent, window);
            world.start();

            // Consent: asked on the splash screen of a first start.
            tryCompare(ConsentPrompt, "open", true, 15000);
            const consent = child(root, "consentDialog");
            tryCompare(consent, "opened", true, 5000);
            click(child(consent.contentItem, "consentCheck"));
            click(child(consent.contentItem, "consentAgree"));
            tryCompare(ConsentPrompt, "open", false);
            // Gone, it no longer takes the clicks.
            tryCompare(consent, "visible", false, 5000);
            tryCompare(root, "currentRoute", AppShell.SignIn, 10000);
            waitPage("signInScreen", 5000);
            tryVerify(() => !root.stack.busy, 5000);

            // Sign in with the demo account: it has no PIN yet.
            child(child(page(), "usernameField"), "input").text = world.demoUser;
            child(child(page(), "passwordField"), "input").text = world.demoPassword;
            click(child(page(), "signInButton"));
            waitPage("pinSetupScreen", 20000);

            // The PIN, and again with the warning acknowledged.
            child(page(), "pinCode").type(pin);
            tryCompare(child(page(), "headerTitle"), "text", "Confirm Your PIN", 5000);
            const acknowledge = child(page(), "acknowledge");
            click(acknowledge);
            tryCompare(acknowledge, "checked", true, 2000);
            child(page(), "pinCode").type(pin);
            waitPage("mainShell", 20000);
            compare(root.currentRoute, AppShell.MainFrame);
            tryVerify(() => HomeController.user !== undefined && HomeController.user !== null, 15000);

            // WireGuard, chosen in Settings.
            let p = openSetting("protocol");
            tryCompare(child(p, "protocolLoading"), "visible", false, 15000);
            click(child(p, "protocol_wireguard"));
            tryCompare(HomeController, "protocolChoice", "wireguard");
            closeSetting(p);

            // Connect: choosing the German server while disconnected.
            chooseServer("de-fra-01");
            checkConnectedThrough("de-fra-01");

            // Switch location to the Dutch server.
            chooseServer("nl-ams-01");
            checkConnectedThrough("nl-ams-01");

            // Multi-hop of two: on in Settings, Germany then Japan. A chain
            // starts with the next connection.
            tab("Settings");
            click(child(child(screen(4), "multiHop"), "rowSwitch"));
            tryCompare(HomeController, "multiHop", true);
            p = openSetting("selectHops");
            const list = child(p, "hopServerList");
            tryVerify(() => list.count >= 3, 15000);
            for (const name of ["de-fra-01", "jp-tyo-01"]) {
                const id = serverByName(name).id;
                const ids = HomeController.servers.map(s => s.id);
                list.positionViewAtIndex(ids.indexOf(id), ListView.Contain);
                click(child(list, "hopRow_" + id));
            }
            compare(child(p, "hopCounter").text, "2/3");
            compare(HomeController.multiHopServerIds, [serverByName("de-fra-01").id,
                                                       serverByName("jp-tyo-01").id]);
            closeSetting(p);

            tab("VPN");
            power();
            checkDisconnected();
            power();
            tryCompare(HomeController, "multiHopRunning", true, 15000);
            tryVerify(() => HomeController.multiHopChain.length === 2, 5000);
            tryCompare(HomeController, "multiHopRunning", false, 90000);
            checkConnectedThrough("jp-tyo-01");

            // Disconnect.
            power();
            checkDisconnected();

            // Lock: away from the application, back after a few seconds.
            tryVerify(() => !HomeController.accountSecurity.skipPin.active, 10000,
                      "no window of the application's own holds the lock off");
            world.leaveFor(4000);
            tryVerify(() => root.lockPage !== null, 5000, "the PIN lock shows");
            tryVerify(() => !root.stack.busy, 5000);
            compare(page().objectName, "pinLockScreen");
            compare(page().appLock, true);

            // Unlock with the PIN: back to the frame as it was.
            child(page(), "pinCode").type(pin);
            tryCompare(root, "lockPage", null, 20000);
            tryVerify(() => !root.stack.busy, 5000);
            compare(root.stack.depth, 1);
            compare(frame().selectedTab, DesktopMainScreen.Tab.Vpn);
            // The shell knows the lock is over: a later return locks again.
            verify(!AppShell.pinLockShowing, "the lock is over");

            // Sign out from the Account tab.
            tab("Account");
            const account = screen(2);
            click(child(account, "signOut"));
            const dialog = child(account, "signOutDialog");
            tryCompare(dialog, "opened", true, 5000);
            click(child(dialog.contentItem, "signOutConfirm"));
            tryCompare(root, "currentRoute", AppShell.SignIn, 10000);
            waitPage("signInScreen", 5000);
            tryVerify(() => !HomeController.user, 10000, "no user is kept");
            compare(world.echoIp(), world.clientIp);
        }
    }
}
