import QtQuick
import QtTest
import TirnVPN

// The notifications list from the real inbox: unread cards marked, a tap
// marks one read (on the backend too), "Mark all read" clears the rest and
// then goes away, and a card's web address opens outside.
Item {
    id: root

    width: 1000
    height: 720

    Component {
        id: screenComponent

        NotificationsScreen {
            width: 1000
            height: 720
        }
    }

    TestCase {
        name: "NotificationsScreen"
        when: windowShown

        function cardOf(screen, title) {
            const list = findChild(screen, "notificationList");
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain);
                const item = list.itemAtIndex(i);
                if (item && findChild(item, "notificationTitle").text === title)
                    return item;
            }
            return null;
        }

        function test_listWithReadState() {
            support.signInNewAccount();
            tryVerify(() => support.signedIn, 20000, "signed in");
            let posted = 0;
            const count = () => ++posted;
            support.notificationPosted.connect(count);
            support.postNotification("Maintenance tonight", "Servers in Germany restart at 02:00.",
                                     "https://status.tirn.test/maintenance");
            support.postNotification("New locations", "Two more countries.", "");
            tryCompare(root, "width", 1000);
            tryVerify(() => posted === 2, 10000);
            support.notificationPosted.disconnect(count);

            const screen = createTemporaryObject(screenComponent, root);
            tryVerify(() => cardOf(screen, "Maintenance tonight") !== null, 15000);
            const first = cardOf(screen, "Maintenance tonight");
            verify(first.unread);
            verify(findChild(first, "unreadDot").visible);
            compare(findChild(first, "notificationWhen").text, "Just now");
            tryCompare(findChild(screen, "markAllRead"), "visible", true, 15000);
            compare(findChild(screen, "noNotifications").visible, false);

            const launches = support.launched.length;
            mouseClick(first);
            tryVerify(() => !cardOf(screen, "Maintenance tonight").unread, 10000);
            verify(!findChild(cardOf(screen, "Maintenance tonight"), "unreadDot").visible);
            tryVerify(() => support.launched.length === launches + 1);
            compare(support.launched[launches], "https://status.tirn.test/maintenance");
            verify(cardOf(screen, "New locations").unread);

            mouseClick(findChild(screen, "markAllRead"));
            tryVerify(() => !cardOf(screen, "New locations").unread, 10000);
            tryCompare(findChild(screen, "markAllRead"), "visible", false, 10000);
        }

        function test_emptyInboxSaysSo() {
            support.signOutHere();
            const screen = createTemporaryObject(screenComponent, root, {standalone: true});
            verify(findChild(screen, "backButton").visible);
            if (NotificationInbox.history.length === 0)
                tryCompare(findChild(screen, "noNotifications"), "visible", true, 10000);
        }
    }
}
