import QtQuick
import QtTest
import TirnVPN

// The pages the Settings tab leads to, over the real controller: the
// protocol choice, the multi-hop chain editor and the rotation interval,
// each stored where the controller reads it.
Item {
    id: root

    width: 1000
    height: 720

    Component {
        id: protocolPage

        ProtocolScreen {
            width: 1000
            height: 720
        }
    }
    Component {
        id: multiHopPage

        MultiHopScreen {
            width: 1000
            height: 720
        }
    }
    Component {
        id: rotationPage

        RotationScreen {
            width: 1000
            height: 720
        }
    }

    TestCase {
        name: "SettingsPages"
        when: windowShown

        function initTestCase() {
            if (!support.signedIn) {
                support.signInNewAccount();
                tryVerify(() => support.signedIn, 20000, "signed in");
            }
            HomeController.getServers();
            tryVerify(() => HomeController.servers.length >= 4, 20000, "servers loaded");
        }

        function test_protocolChoiceIsStored() {
            const page = createTemporaryObject(protocolPage, root);
            tryVerify(() => findChild(page, "protocol_wireguard") !== null, 10000);
            tryCompare(findChild(page, "protocolLoading"), "visible", false, 10000);
            verify(findChild(page, "protocol_auto"), "the automatic choice is offered");
            // The cards are placed one under the other when the page is next
            // laid out; until then a click may land on another card.
            tryVerify(() => {
                const ys = HomeController.availableProtocolChoices.map(c => {
                    const card = findChild(page, "protocol_" + c.key);
                    return card ? card.y : NaN;
                });
                return ys.every((y, i) => i === 0 || y > ys[i - 1]);
            }, 10000, "the cards are laid out");

            mouseClick(findChild(page, "protocol_wireguard"));
            tryCompare(HomeController, "protocolChoice", "wireguard");
            compare(support.pref("vpn_protocol"), "wireguard");
            verify(findChild(page, "protocol_wireguard").selected);
            verify(!findChild(page, "protocol_auto").selected);
            // Not connected: nothing to reconnect.
            compare(findChild(page, "reconnectingMessage").visible, false);

            mouseClick(findChild(page, "protocol_auto"));
            tryCompare(HomeController, "protocolChoice", "auto");
        }

        function test_multiHopChain() {
            support.setPref("multi_hop_servers", ["12", "x", -3]);
            support.setPref("multi_hop", false);
            let page = createTemporaryObject(multiHopPage, root);
            compare(page.editor.hopIds, [12]);
            page.editor.reset();
            page.destroy();

            page = createTemporaryObject(multiHopPage, root);
            const list = findChild(page, "hopServerList");
            tryVerify(() => list.count >= 4);
            const ids = HomeController.servers.map(s => s.id);
            const rowOf = id => {
                list.positionViewAtIndex(ids.indexOf(id), ListView.Contain);
                waitForRendering(list);
                return findChild(list, "hopRow_" + id);
            };
            const counter = findChild(page, "hopCounter");
            for (let i = 0; i < 4; ++i)
                mouseClick(rowOf(ids[i]));
            compare(counter.text, "3/3");
            compare(support.pref("multi_hop_servers"), [ids[0], ids[1], ids[2]]);
            compare(support.pref("multi_hop"), true);
            verify(findChild(page, "chainPreview").visible);

            // Removing the second renumbers the third.
            mouseClick(rowOf(ids[1]));
            compare(findChild(rowOf(ids[2]), "hopPillText").text, "Hop 2");
            compare(support.pref("multi_hop_servers"), [ids[0], ids[2]]);

            // Reset, then Undo: the chain comes back in its order.
            mouseClick(findChild(page, "resetButton"));
            compare(counter.text, "0/3");
            compare(support.pref("multi_hop_servers"), []);
            verify(findChild(page, "undoBar").visible);
            mouseClick(findChild(page, "undoButton"));
            compare(support.pref("multi_hop_servers"), [ids[0], ids[2]]);
            compare(counter.text, "2/3");
        }

        function test_rotationInterval() {
            support.setPref("rotating_vpn_interval", 7);
            const page = createTemporaryObject(rotationPage, root);
            compare(page.choice.selectedMinutes, 10);
            verify(findChild(findChild(page, "interval_10"), "selectedMark").color === Theme.primary);
            mouseClick(findChild(page, "interval_15"));
            compare(support.pref("rotating_vpn_interval"), 15);
            compare(page.choice.selectedMinutes, 15);
            verify(findChild(page, "howItWorksText").text.startsWith(
                       "• VPN reconnects automatically every 15 minutes\n"));
        }
    }
}
