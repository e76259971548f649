import QtQuick
import QtTest
import TirnVPN
import "helpers.js" as H

// Registration from the screen against the dev backend: the field rules
// under the fields, the checks that end in a message, the backend's own
// refusals (its field messages in its order, a taken user name), and a new
// account carried through the PIN set-up and the recovery phrase to the
// main frame.
AuthHarness {
    id: harness

    TestCase {
        id: tc

        name: "Registration"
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
            harness.open("screens/auth/RegistrationScreen.qml");
        }
        function cleanupTestCase() {
            harness.stack.clear();
            authKit.reset();
        }

        function fieldItem(name) {
            return findChild(harness.page(), name);
        }
        function fill(values) {
            for (const name in values)
                findChild(fieldItem(name + "Field"), "input").text = values[name];
        }
        function acknowledge() {
            click(findChild(harness.page(), "acknowledge"));
        }
        function submit() {
            click(findChild(harness.page(), "createAccountButton"));
        }
        function errorUnder(name) {
            const text = findChild(fieldItem(name + "Field"), "fieldError");
            return text.visible ? text.text : "";
        }
        function valid(username) {
            return {displayName: "Tester", username: username, usernameRepeat: username,
                    password: "secret-9", passwordRepeat: "secret-9"};
        }

        function test_noAcknowledgementNoRequest() {
            const before = authKit.served("POST /api/user_registration");
            fill(valid("never_sent"));
            submit();
            compare(MySnakeBar.title, "Acknowledgment Required");
            compare(authKit.served("POST /api/user_registration"), before);
        }

        function test_fieldRules() {
            fill({email: "not-an-address", password: "abc", displayName: "   "});
            acknowledge();
            submit();
            tryVerify(() => errorUnder("displayName") === "Display Name is required");
            compare(errorUnder("email"), "Enter a valid email address");
            compare(errorUnder("username"), "Username is required");
            compare(errorUnder("usernameRepeat"), "Confirm Username is required");
            compare(errorUnder("password"), "Password must be at least 6 characters");
            compare(errorUnder("passwordRepeat"), "Confirm Password is required");
            compare(errorUnder("firstName"), "");
            compare(errorUnder("phone"), "");
        }

        function test_checksAfterTheRules_data() {
            return [{tag: "user names differ", change: {usernameRepeat: "someone_else"},
                     message: "Username does not match!"},
                    {tag: "passwords differ", change: {passwordRepeat: "secret-8"},
                     message: "Password not matched!"},
                    {tag: "repeat too short", change: {passwordRepeat: "s-8"},
                     message: "Password length should be at least 6 characters!"}];
        }
        function test_checksAfterTheRules(data) {
            const before = authKit.served("POST /api/user_registration");
            fill(valid("checked_user"));
            fill(data.change);
            acknowledge();
            submit();
            tryCompare(MySnakeBar, "message", data.message);
            compare(MySnakeBar.title, "Sign Up Field");
            compare(authKit.served("POST /api/user_registration"), before);
        }

        // The backend's refusal, in its words and order; a taken user name.
        function test_backendRefusals() {
            fill(valid("a b"));
            acknowledge();
            submit();
            tryCompare(MySnakeBar, "title", "Sign Up", 15000);
            compare(MySnakeBar.message,
                    "The username must be 3 to 32 letters, digits, dots, dashes or underscores.");
            tryCompare(findChild(harness.page(), "createAccountButton"), "isLoading", false);

            const taken = authKit.newAccount();
            MySnakeBar.dismiss();
            fill(valid(taken.username));
            submit();
            tryCompare(MySnakeBar, "title", "Already Registered", 15000);
            compare(MySnakeBar.message, "The username has already been taken. Please login instead.");
        }

        // A new account: the PIN set-up (the same PIN twice, the warning
        // acknowledged), the recovery phrase secured, then the main frame.
        function test_newAccountThroughPinAndPhrase() {
            const username = "fresh_" + Date.now() % 100000000;
            fill(valid(username));
            fill({firstName: "Ada", email: username + "@example.org"});
            acknowledge();
            submit();
            tryVerify(() => harness.page() && harness.page().objectName === "pinSetupScreen", 15000);
            compare(harness.stack.depth, 1);
            const phrase = harness.page().recoveryPhrase;
            compare(phrase.length, 12);
            verify(String(authKit.stored("bearer_token")).length > 0);

            const code = findChild(harness.page(), "pinCode");
            code.type("135790");
            tryCompare(findChild(harness.page(), "acknowledge"), "visible", true);
            // Not acknowledged: refused, entry cleared.
            code.type("135790");
            compare(MySnakeBar.title, "Acknowledgment Required");
            compare(code.code, "");
            // A different PIN: back to the start.
            click(findChild(harness.page(), "acknowledge"));
            code.type("135791");
            compare(MySnakeBar.title, "PIN Mismatch");
            compare(findChild(harness.page(), "acknowledge").visible, false);
            code.type("135790");
            click(findChild(harness.page(), "acknowledge"));
            code.type("135790");
            tryVerify(() => harness.page() && harness.page().objectName === "recoveryPhraseScreen", 15000);
            compare(authKit.stored("is_pin_set"), true);
            compare(authKit.stored("is_pin_enabled"), true);
            verify(authKit.skipPinActive());

            // Not before the phrase is secured.
            const next = findChild(harness.page(), "continueButton");
            compare(next.text, "Copy phrase first to continue");
            click(next);
            compare(harness.mainShellRequests, 0);
            compare(findChild(harness.page(), "phraseText").text, phrase);
            click(findChild(harness.page(), "copyButton"));
            compare(MySnakeBar.title, "Copied");
            compare(findChild(harness.page(), "copyButton").text, "Copied!");
            compare(next.text, "Continue");
            click(next);
            compare(harness.mainShellRequests, 1);
            verify(!authKit.skipPinActive());
            // The backend knows the PIN.
            authKit.refreshUser();
            compare(authKit.userOf(String(authKit.stored("bearer_token"))).has_pin, true);
        }
    }
}
