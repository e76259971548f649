import QtQuick
import QtTest
import TirnVPN

// The main frame: the five tabs kept alive side by side, the sidebar's two
// widths, the unread badge, and the Notifications tab opened by a click on
// a desktop notification whether or not the frame exists yet.
Item {
    id: window

    width: 1000
    height: 720

    Component {
        id: frameComponent

        DesktopMainScreen {
            anchors.fill: parent
        }
    }
    Component {
        id: routeComponent

        MainShellRoute {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "MainFrame"
        when: windowShown

        function init() {
            harness.reset();
            window.width = 1000;
        }

        function entry(frame, label) {
            return findChild(frame, "tab_" + label);
        }

        function test_tabsKeepTheirScreens() {
            const frame = createTemporaryObject(frameComponent, window);
            compare(frame.selectedTab, 0);
            const home = frame.screens[0];
            verify(home.visible);
            const labels = ["VPN", "Servers", "Account", "Notifications", "Settings"];
            for (let i = labels.length - 1; i >= 0; --i) {
                mouseClick(entry(frame, labels[i]));
                compare(frame.selectedTab, i);
                for (let j = 0; j < labels.length; ++j)
                    compare(frame.screens[j].visible, i === j, labels[i] + " shows only its screen");
            }
            // The home screen is the same object: its state and timers lived on.
            compare(frame.screens[0], home);
        }

        function test_sidebarWidths_data() {
            return [
                {tag: "wide window, expanded", width: 1000, expanded: true, sidebar: 220, control: true},
                {tag: "wide window, collapsed", width: 1000, expanded: false, sidebar: 72, control: true},
                {tag: "800 wide, expanded", width: 800, expanded: true, sidebar: 72, control: false},
                {tag: "800 wide, collapsed", width: 800, expanded: false, sidebar: 72, control: false}
            ];
        }

        function test_sidebarWidths(data) {
            window.width = data.width;
            const frame = createTemporaryObject(frameComponent, window,
                                                {sidebarExpanded: data.expanded});
            const sidebar = findChild(frame, "sidebar");
            tryCompare(sidebar, "width", data.sidebar);
            compare(findChild(frame, "collapseControl").visible, data.control);
        }

        function test_collapseControlFlips() {
            const frame = createTemporaryObject(frameComponent, window);
            const sidebar = findChild(frame, "sidebar");
            tryCompare(sidebar, "width", 220);
            mouseClick(findChild(frame, "collapseControl"));
            verify(!frame.sidebarExpanded);
            tryCompare(sidebar, "width", 72);
            mouseClick(findChild(frame, "collapseControl"));
            tryCompare(sidebar, "width", 220);
        }

        function test_unreadBadge() {
            verify(harness.signIn());
            const frame = createTemporaryObject(frameComponent, window);
            // Every sidebar entry has a badge slot; only the one on the
            // Notifications entry may ever show.
            const notifications = entry(frame, "Notifications");
            const badge = findChild(notifications, "unreadBadge");
            // A new account may already hold messages from the backend.
            verify(harness.addMessages(0));
            const before = NotificationInbox.unreadCount;
            tryCompare(badge, "visible", before > 0, 5000, "unread before: " + before);
            verify(harness.addMessages(3));
            tryCompare(badge, "visible", true);
            compare(findChild(notifications, "unreadBadgeText").text, String(before + 3));
            verify(!findChild(entry(frame, "VPN"), "unreadBadge").visible);
            verify(harness.addMessages(97 - before));
            tryCompare(findChild(notifications, "unreadBadgeText"), "text", "99+");
            // Opening the tab loads the history.
            mouseClick(entry(frame, "Notifications"));
            compare(frame.selectedTab, 3);
        }

        function test_notificationClickSelectsTheTab() {
            const route = createTemporaryObject(routeComponent, window);
            verify(AppShell.mainShellMounted);
            compare(route.selectedTab, 0);
            harness.clickNotification();
            tryCompare(route, "selectedTab", 3);
            compare(harness.raised, 1, "the window came forward");
        }

        function test_notificationClickBeforeTheFrameExists() {
            verify(!AppShell.mainShellMounted);
            harness.clickNotification();
            verify(AppShell.pendingOpenNotifications);
            const route = createTemporaryObject(routeComponent, window);
            tryCompare(route, "selectedTab", 3);
            verify(!AppShell.pendingOpenNotifications);
            route.destroy();
            tryCompare(AppShell, "mainShellMounted", false);
        }

        function test_themeSwitchIsStored() {
            ThemeController.setDarkMode(true);
            compare(harness.pref("dark_mode"), true);
            compare(Theme.isDark, true);
            ThemeController.setDarkMode(false);
            compare(harness.pref("dark_mode"), false);
        }

        function test_linksOnlyHttpsMailTel_data() {
            return [
                {tag: "https", url: "https://tirnvpn.test/help", opened: true},
                {tag: "mailto", url: "mailto:help@tirnvpn.test", opened: true},
                {tag: "tel", url: "tel:+15550100", opened: true},
                {tag: "http", url: "http://tirnvpn.test/", opened: false},
                {tag: "file", url: "file:///etc/passwd", opened: false},
                {tag: "javascript", url: "javascript:alert(1)", opened: false},
                {tag: "custom scheme", url: "ms-settings:network", opened: false},
                {tag: "credentials in the address", url: "https://user:pw@tirnvpn.test/", opened: false},
                {tag: "https without a host", url: "https:///path", opened: false},
                {tag: "empty", url: "", opened: false}
            ];
        }

        function test_linksOnlyHttpsMailTel(data) {
            MySnakeBar.dismiss();
            compare(LinkOpener.open(data.url), data.opened);
            compare(harness.openedLinks.length, data.opened ? 1 : 0);
            // A refusal says so.
            compare(MySnakeBar.showing, !data.opened);
        }
    }
}
