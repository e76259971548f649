import QtQuick
import QtQuick.Controls.Basic
import QtTest
import TirnVPN
import "helpers.js" as H

// The PIN screens against the dev backend: the lock in its start and
// application-lock modes, wrong PINs counted to the lock-out, the PIN
// change, the duress PIN set up from its screen and then typed at the lock.
AuthHarness {
    id: harness

    Component {
        id: below

        Rectangle {
            objectName: "pageBelow"
            property int marker: 7
        }
    }

    TestCase {
        id: tc

        name: "Pin"
        when: windowShown

        // A click once the layout is in place.
        function click(item, x, y) {
            tryVerify(() => !H.pending(tc, harness), 5000);
            H.reveal(item);
            tryVerify(() => !H.pending(tc, harness), 5000);
            mouseClick(item, x, y);
        }

        property var account

        // A fresh signed-in account with the PIN 112233.
        function init() {
            authKit.reset();
            authKit.setConsent(true);
            harness.resetCounts();
            MySnakeBar.dismiss();
            account = authKit.newAccount();
            authKit.signInAs(account.token);
            verify(authKit.setPin("112233"));
            authKit.refreshUser();
        }
        function cleanupTestCase() {
            harness.stack.clear();
            authKit.reset();
        }

        function code() {
            return findChild(harness.page(), "pinCode");
        }
        function type(pin) {
            code().type(pin);
        }
        function openLock(appLock) {
            harness.open("screens/auth/PinLockScreen.qml", {appLock: appLock});
        }

        function test_startModeUnlocks() {
            openLock(false);
            verify(authKit.skipPinActive());
            type("000000");
            tryCompare(MySnakeBar, "message", "Please try again. 9 attempts remaining.", 15000);
            compare(MySnakeBar.title, "Incorrect PIN");
            compare(code().code, "");
            compare(authKit.failedPinAttempts(), 1);
            type("112233");
            tryCompare(harness, "mainShellRequests", 1, 15000);
            compare(authKit.failedPinAttempts(), 0);
        }

        function test_appLockReturnsToThePageBelow() {
            harness.stack.clear(StackView.Immediate);
            harness.stack.push(below, {}, StackView.Immediate);
            harness.stack.push("qrc:/qt/qml/TirnVPN/screens/auth/PinLockScreen.qml",
                               {appLock: true}, StackView.Immediate);
            type("112233");
            tryCompare(harness.stack, "depth", 1, 15000);
            compare(harness.page().objectName, "pageBelow");
            compare(harness.mainShellRequests, 0);
        }

        function test_tenthWrongPinSignsOut() {
            openLock(false);
            for (let i = 1; i <= 9; ++i) {
                type("99999" + (i % 10));
                tryVerify(() => MySnakeBar.message === "Please try again. " + (10 - i)
                          + " attempts remaining." && code().code === "", 15000);
                MySnakeBar.dismiss();
            }
            type("999990");
            tryCompare(MySnakeBar, "title", "Locked Out", 15000);
            compare(MySnakeBar.message, "Maximum PIN attempts exceeded. Please log in again.");
            compare(harness.signInRequests, 1);
            compare(authKit.stored("bearer_token"), undefined);
        }

        function test_loginWithUsername() {
            openLock(false);
            click(findChild(harness.page(), "useUsername"));
            compare(harness.signInRequests, 1);
        }

        function test_changePin() {
            harness.open("screens/auth/ChangePinSelectionScreen.qml");
            tryVerify(() => findChild(harness.page(), "changePinOption").visible, 15000);
            click(findChild(harness.page(), "changePinOption"));
            compare(harness.page().objectName, "changePinScreen");
            compare(harness.page().duress, false);

            type("000000");
            tryCompare(MySnakeBar, "title", "Incorrect PIN", 15000);
            compare(code().code, "");
            type("112233");
            tryCompare(findChild(harness.page(), "headerTitle"), "text", "Enter New PIN", 15000);
            type("778899");
            compare(findChild(harness.page(), "headerTitle").text, "Confirm New PIN");
            click(findChild(harness.page(), "acknowledge"));
            type("778800");
            compare(MySnakeBar.title, "PIN Mismatch");
            compare(findChild(harness.page(), "headerTitle").text, "Enter New PIN");
            type("778899");
            click(findChild(harness.page(), "acknowledge"));
            type("778899");
            tryCompare(MySnakeBar, "message", "Your PIN has been changed successfully.", 15000);
            tryVerify(() => harness.page() && harness.page().objectName === "changePinSelectionScreen", 5000);

            // The lock takes the new PIN, not the old one.
            openLock(false);
            type("112233");
            tryCompare(MySnakeBar, "title", "Incorrect PIN", 15000);
            type("778899");
            tryCompare(harness, "mainShellRequests", 1, 15000);
        }

        // The duress PIN set up from its screen (never equal to the account
        // PIN), then typed at the lock: the account goes, here and on the
        // backend.
        function test_duressPin() {
            harness.open("screens/auth/ChangePinSelectionScreen.qml");
            const option = findChild(harness.page(), "duressPinOption");
            tryVerify(() => option.visible, 15000);
            compare(option.title, "Set up Duress PIN");
            click(option);
            compare(harness.page().objectName, "changeDuressPinScreen");
            type("112233");
            tryCompare(findChild(harness.page(), "headerTitle"), "text", "Enter New Duress PIN", 15000);
            // The account PIN is no duress PIN.
            type("112233");
            type("112233");
            compare(MySnakeBar.title, "Acknowledgment Required");
            click(findChild(harness.page(), "acknowledge"));
            type("112233");
            tryCompare(MySnakeBar, "title", "Invalid Duress PIN", 15000);
            compare(findChild(harness.page(), "headerTitle").text, "Enter New Duress PIN");

            type("445566");
            click(findChild(harness.page(), "acknowledge"));
            type("445566");
            tryCompare(MySnakeBar, "message", "Your Duress PIN is set up.", 15000);
            tryVerify(() => harness.page() && harness.page().objectName === "changePinSelectionScreen", 5000);
            compare(authKit.stored("is_duress_pin_set"), true);
            tryCompare(findChild(harness.page(), "duressPinOption"), "title", "Change Duress PIN");

            openLock(false);
            type("445566");
            tryCompare(MySnakeBar, "title", "Account Deleted", 15000);
            compare(harness.signInRequests, 1);
            compare(authKit.stored("bearer_token"), undefined);
            tryVerify(() => !authKit.deletionPending(), 15000);
            compare(authKit.loginStatus(account.username, account.password), 401);
        }

        function test_selectionWithoutPin() {
            const other = authKit.newAccount();
            authKit.reset();
            authKit.signInAs(other.token);
            harness.stack.clear(StackView.Immediate);
            harness.stack.push(below, {}, StackView.Immediate);
            harness.stack.push("qrc:/qt/qml/TirnVPN/screens/auth/ChangePinSelectionScreen.qml", {},
                               StackView.Immediate);
            tryCompare(MySnakeBar, "title", "No PIN Set", 15000);
            compare(MySnakeBar.message, "Please set up a PIN first before changing it.");
            tryCompare(harness.stack, "depth", 1);
        }
    }
}
