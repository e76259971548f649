import QtQuick
import QtTest
import TirnVPN

// The Settings tab against the real controllers: each setting is stored
// and acts (the kill switch reaches the tunnel), rows appear with their
// toggles, PIN protection asks before it goes off, and the links follow
// their preferences.
Item {
    id: root

    width: 1000
    height: 720

    Component {
        id: screenComponent

        DesktopSettingsScreen {
            width: 1000
            height: 720
        }
    }

    TestCase {
        id: test

        name: "SettingsScreen"
        when: windowShown

        property var screen

        function row(name) {
            const item = findChild(screen, name);
            verify(item, "row " + name);
            return item;
        }
        // Scrolls the list so the row is in the window, as a user would.
        function reveal(r) {
            const flick = findChild(screen, "settingsList");
            const y = r.mapToItem(flick.contentItem, 0, 0).y;
            flick.contentY = Math.max(0, Math.min(y - 120, flick.contentHeight - flick.height));
            waitForRendering(flick);
            return r;
        }
        function toggle(name) {
            const r = reveal(row(name));
            mouseClick(findChild(r, "rowSwitch"));
            return r;
        }

        function initTestCase() {
            support.signInNewAccount();
            tryVerify(() => support.signedIn, 20000, "signed in");
        }
        function init() {
            MySnakeBar.dismiss();
            screen = createTemporaryObject(screenComponent, root);
            verify(screen);
            waitForRendering(screen);
        }

        function test_absentPreferencesShowTheirDefaults() {
            support.removePref("auto_connect");
            support.removePref("save_last_server");
            screen.destroy();
            screen = createTemporaryObject(screenComponent, root);
            compare(row("autoConnect").checked, false);
            compare(row("saveLastServer").checked, true);
            compare(row("appVersion").subtitle.length > 0, true);
        }

        function test_togglesAreStored_data() {
            return [
                {tag: "auto-connect", row: "autoConnect", key: "auto_connect"},
                {tag: "save last server", row: "saveLastServer", key: "save_last_server"},
                {tag: "multi-hop", row: "multiHop", key: "multi_hop"},
                {tag: "rotating VPN", row: "rotatingVpn", key: "rotating_vpn"},
                {tag: "dark mode", row: "darkMode", key: "dark_mode"}
            ];
        }
        function test_togglesAreStored(data) {
            const r = row(data.row);
            const before = r.checked;
            toggle(data.row);
            tryCompare(r, "checked", !before);
            compare(support.pref(data.key), !before);
            toggle(data.row);
            tryCompare(r, "checked", before);
            compare(support.pref(data.key), before);
        }

        function test_killSwitchReachesTheTunnel() {
            const before = support.tunnelCalls("killswitch").length;
            toggle("killSwitch");
            tryCompare(row("killSwitch"), "checked", true);
            compare(support.pref("kill_switch"), true);
            tryVerify(() => support.tunnelCalls("killswitch").length === before + 1);
            compare(support.tunnelCalls("killswitch")[before], "killswitch 1");

            // Off while the block is showing: the home screen leaves it at once.
            support.tunnelStage("kill_switch_active");
            tryCompare(HomeController, "vpnState", "kill_switch_active");
            toggle("killSwitch");
            tryCompare(row("killSwitch"), "checked", false);
            compare(support.pref("kill_switch"), false);
            tryVerify(() => support.tunnelCalls("killswitch").length === before + 2);
            compare(support.tunnelCalls("killswitch")[before + 1], "killswitch 0");
            tryCompare(HomeController, "vpnState", "disconnected", 3000);
        }

        function test_dependentRowsFollowTheirToggles() {
            for (const pair of [["multiHop", "selectHops"], ["rotatingVpn", "rotationInterval"]]) {
                if (row(pair[0]).checked)
                    toggle(pair[0]);
                tryCompare(row(pair[1]), "visible", false);
                toggle(pair[0]);
                tryCompare(row(pair[1]), "visible", true);
                toggle(pair[0]);
                tryCompare(row(pair[1]), "visible", false);
            }
        }

        function test_pinProtectionAsksBeforeGoingOff() {
            support.setPref("is_pin_enabled", false);
            screen.page.changed();
            toggle("pinProtection");
            tryCompare(row("pinProtection"), "checked", true);
            compare(support.pref("is_pin_enabled"), true);
            compare(support.pref("is_duress_pin_enabled"), true);

            toggle("pinProtection");
            const dialog = findChild(screen, "disablePinDialog");
            tryCompare(dialog, "opened", true);
            mouseClick(findChild(dialog.contentItem, "cancelButton"));
            tryCompare(dialog, "visible", false);
            compare(support.pref("is_pin_enabled"), true);

            toggle("pinProtection");
            tryCompare(dialog, "opened", true);
            mouseClick(findChild(dialog.contentItem, "disableButton"));
            tryCompare(row("pinProtection"), "checked", false);
            compare(support.pref("is_pin_enabled"), false);
            compare(support.pref("is_duress_pin_enabled"), false);
        }

        function test_duressRowSaysWhetherItWorks() {
            support.setPref("is_duress_pin_set", false);
            screen.page.changed();
            verify(row("duressPin").subtitle.startsWith("Off — click to set up. Emergency PIN"));
            support.setPref("is_duress_pin_set", true);
            support.setPref("is_pin_enabled", false);
            screen.page.changed();
            verify(row("duressPin").subtitle.startsWith("Set, but PIN Protection is off."));
            support.setPref("is_pin_enabled", true);
            screen.page.changed();
            verify(row("duressPin").subtitle.startsWith("On — click to change."));
        }

        function test_twoFactorSetUpIsOfferedWhenOff() {
            compare(row("twoFactor").subtitle, "Off — click to set up");
            compare(row("twoFactor").checked, false);
            toggle("twoFactor");
            tryCompare(screen.stack, "depth", 2);
            compare(screen.stack.currentItem.objectName, "twoFactorScreen");
            compare(row("twoFactor").checked, false);
        }

        function test_links_data() {
            return [
                {tag: "help unset", row: "helpSupport", key: "faq_url", value: "",
                 message: "Help & Support URL not configured"},
                {tag: "privacy unset", row: "privacy", key: "privacy_policy", value: "",
                 message: "Privacy Policy URL not configured"},
                {tag: "help set", row: "helpSupport", key: "faq_url",
                 value: "https://help.tirn.test/faq", opened: "https://help.tirn.test/faq"},
                {tag: "terms unset: the maker's page", row: "terms", key: "terms_condition",
                 value: "", openedSuffix: "page/terms-and-conditions"}
            ];
        }
        function test_links(data) {
            support.setPref(data.key, data.value);
            const launches = support.launched.length;
            MySnakeBar.showInfoSnakeBar("", "");
            mouseClick(reveal(row(data.row)));
            if (data.message) {
                tryCompare(MySnakeBar, "message", data.message);
                compare(MySnakeBar.title, "Info");
                compare(support.launched.length, launches);
            } else {
                tryVerify(() => support.launched.length === launches + 1);
                const opened = support.launched[launches];
                if (data.opened)
                    compare(opened, data.opened);
                else
                    verify(opened.endsWith(data.openedSuffix), opened);
            }
        }
    }
}
