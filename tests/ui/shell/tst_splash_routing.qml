import QtQuick
import QtTest
import TirnVPN

// The root: the splash screen leads by what is stored, exactly once; the
// PIN lock comes back after a return from the background, once, and not
// after a short focus change.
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
        name: "SplashRouting"
        when: windowShown

        function init() {
            harness.reset();
        }

        function test_routeByStoredState_data() {
            return [
                {tag: "no token: sign-in", token: "", pinSet: true, pinOn: true, route: AppShell.SignIn},
                {tag: "token, PIN set and on: PIN lock", token: "t", pinSet: true, pinOn: true,
                 route: AppShell.PinLock},
                {tag: "token, PIN set but off: main frame", token: "t", pinSet: true, pinOn: false,
                 route: AppShell.MainFrame},
                {tag: "token, no PIN: main frame", token: "t", pinSet: false, pinOn: false,
                 route: AppShell.MainFrame}
            ];
        }

        function test_routeByStoredState(data) {
            // A real account: a made-up token would be signed out by the
            // controller's first user refresh.
            if (data.token.length > 0)
                verify(harness.signIn());
            harness.setPref("is_pin_set", data.pinSet);
            harness.setPref("is_pin_enabled", data.pinOn);
            const root = createTemporaryObject(rootComponent, window);
            compare(root.currentRoute, -1, "the splash screen first");
            tryCompare(root, "currentRoute", data.route, 6000);
            compare(root.stack.depth, 1, "the splash cannot be returned to");
            if (data.route === AppShell.MainFrame)
                compare(root.stack.currentItem.objectName, "mainShell");
        }

        function openMainFrame() {
            verify(harness.signIn());
            const root = createTemporaryObject(rootComponent, window);
            AppShell.openMainShell();
            tryCompare(root, "currentRoute", AppShell.MainFrame);
            // A real PIN: the refresh on return reads the user back from
            // the backend and would otherwise clear a PIN only set locally.
            verify(harness.setPin("123456"));
            return root;
        }

        function leaveFor(ms) {
            harness.setApplicationActive(false);
            harness.moveShellClock(ms);
            harness.setApplicationActive(true);
        }

        function test_returnAfterTwoSecondsLocksOnce() {
            const root = openMainFrame();
            leaveFor(2000);
            verify(AppShell.pinLockShowing);
            tryVerify(() => root.lockPage !== null, 3000, "the PIN screen is pushed");
            compare(root.stack.depth, 2);
            leaveFor(5000);
            verify(!harness.lockDue(), "a second return does not ask for another lock");
            compare(root.stack.depth, 2);
            root.stack.pop();
            tryCompare(AppShell, "pinLockShowing", false);
            // Within three seconds of closing the lock, a return locks nothing.
            harness.moveShellClock(1000);
            leaveFor(1600);
            verify(!AppShell.pinLockShowing);
        }

        function test_shortAbsenceLocksNothing() {
            const root = openMainFrame();
            harness.moveShellClock(10000);
            leaveFor(1000);
            verify(!AppShell.pinLockShowing);
            verify(!harness.lockDue());
            compare(root.stack.depth, 1);
        }
    }
}
