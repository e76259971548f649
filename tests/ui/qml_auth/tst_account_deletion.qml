import QtQuick
import QtQuick.Controls.Basic
import QtTest
import TirnVPN
import "helpers.js" as H

// Account deletion from its screen against the dev backend: signed out it
// points to the web page; with the password (checks, the backend's refusal,
// the last question's Cancel, then Delete Forever); with the duress PIN.
AuthHarness {
    id: harness

    TestCase {
        id: tc

        name: "AccountDeletion"
        when: windowShown

        // A click once the layout is in place.
        function click(item, x, y) {
            tryVerify(() => !H.pending(tc, harness), 5000);
            H.reveal(item);
            tryVerify(() => !H.pending(tc, harness), 5000);
            mouseClick(item, x, y);
        }

        function init() {
            authKit.reset();
            authKit.setConsent(true);
            harness.resetCounts();
            MySnakeBar.dismiss();
        }
        function cleanupTestCase() {
            harness.stack.clear();
            authKit.reset();
        }

        function item(name) {
            return findChild(harness.page(), name);
        }
        function confirmDialog() {
            return item("confirmDeletion");
        }
        function press(name) {
            click(findChild(confirmDialog().contentItem, name));
        }

        function test_signedOutPointsToTheWebPage() {
            harness.open("screens/account/AccountDeletionScreen.qml");
            verify(item("openDeletionPage").visible);
            verify(!item("deleteButton").visible);
        }

        function test_withPassword() {
            const account = authKit.newAccount();
            authKit.signInAs(account.token);
            authKit.refreshUser();
            harness.open("screens/account/AccountDeletionScreen.qml");
            verify(!item("switchMode").visible);
            const before = authKit.served("POST /api/user/delete-account");

            click(item("deleteButton"));
            compare(MySnakeBar.message, "Enter your account password.");
            const password = findChild(item("passwordField"), "input");
            password.text = "wrong-password";
            click(item("deleteButton"));
            tryCompare(confirmDialog(), "opened", true);
            press("cancelDeletion");
            tryCompare(confirmDialog(), "visible", false);
            compare(authKit.served("POST /api/user/delete-account"), before);

            click(item("deleteButton"));
            tryCompare(confirmDialog(), "opened", true);
            press("deleteForever");
            tryCompare(MySnakeBar, "title", "Deletion Failed", 15000);
            compare(MySnakeBar.message, "The password is incorrect.");
            tryCompare(item("deleteButton"), "isLoading", false);
            // The re-lock comes back a moment after the failure.
            tryVerify(() => !authKit.skipPinActive(), 10000);

            password.text = account.password;
            click(item("deleteButton"));
            tryCompare(confirmDialog(), "opened", true);
            press("deleteForever");
            tryCompare(MySnakeBar, "title", "Account Deleted", 15000);
            compare(MySnakeBar.message, "Your account has been permanently deleted.");
            compare(harness.signInRequests, 1);
            compare(authKit.stored("bearer_token") || "", "");
            compare(authKit.stored("vpn_data_consent_given"), undefined);
            compare(authKit.loginStatus(account.username, account.password), 401);
        }

        function test_withDuressPin() {
            const account = authKit.newAccount();
            authKit.signInAs(account.token);
            verify(authKit.setPin("112233"));
            authKit.store("is_duress_pin_set", true);
            harness.open("screens/account/AccountDeletionScreen.qml");
            verify(item("switchMode").visible);
            click(item("switchMode"));
            verify(item("duressPin").visible);
            verify(!item("passwordField").visible);
            // No duress PIN on the backend's side: refused.
            item("duressPin").type("445566");
            tryCompare(confirmDialog(), "opened", true);
            press("deleteForever");
            tryCompare(MySnakeBar, "title", "Deletion Failed", 15000);
            tryCompare(item("duressPin"), "code", "");
            compare(authKit.loginStatus(account.username, account.password), 200);
        }
    }
}
