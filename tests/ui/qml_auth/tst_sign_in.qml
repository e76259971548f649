import QtQuick
import QtTest
import TirnVPN
import "helpers.js" as H

// The sign-in screen against the dev backend: the local checks, the
// data-consent question in front of the first sign-in, the backend's refusal,
// and where a sign-in leads (PIN set-up without a PIN, the PIN lock with one).
AuthHarness {
    id: harness

    TestCase {
        id: tc

        name: "SignIn"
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
            harness.resetCounts();
            MySnakeBar.dismiss();
        }
        function cleanupTestCase() {
            harness.stack.clear();
            authKit.reset();
        }

        function field(name) {
            return findChild(findChild(harness.page(), name), "input");
        }
        function signIn(username, password) {
            field("usernameField").text = username;
            field("passwordField").text = password;
            click(findChild(harness.page(), "signInButton"));
        }

        function test_localChecks_data() {
            return [{tag: "no user name", username: "  ", password: "x", message: "Enter your username!"},
                    {tag: "no password", username: "someone", password: "", message: "Enter your password!"}];
        }
        function test_localChecks(data) {
            authKit.setConsent(true);
            harness.open("screens/auth/SignInScreen.qml");
            const before = authKit.served("POST /api/login");
            signIn(data.username, data.password);
            compare(MySnakeBar.title, "Sign In");
            compare(MySnakeBar.message, data.message);
            compare(authKit.served("POST /api/login"), before);
        }

        function test_consentGatesTheFirstSignIn() {
            authKit.setConsent(false);
            const account = authKit.newAccount();
            harness.open("screens/auth/SignInScreen.qml");
            const before = authKit.served("POST /api/login");
            signIn(account.username, account.password);
            tryCompare(ConsentPrompt, "open", true);
            // Declined: nothing is sent, nothing stored, the screen is free again.
            click(findChild(harness.consent.dialog.contentItem, "consentDecline"));
            tryCompare(ConsentPrompt, "open", false);
            compare(authKit.stored("vpn_data_consent_given"), undefined);
            tryCompare(findChild(harness.page(), "signInButton"), "isLoading", false);
            compare(authKit.served("POST /api/login"), before);
            compare(harness.page().objectName, "signInScreen");

            // Asked again at the next press; agreed, the sign-in goes on.
            tryCompare(harness.consent.dialog, "visible", false);
            click(findChild(harness.page(), "signInButton"));
            tryCompare(ConsentPrompt, "open", true);
            click(findChild(harness.consent.dialog.contentItem, "consentCheck"));
            click(findChild(harness.consent.dialog.contentItem, "consentAgree"));
            tryVerify(() => harness.page() && harness.page().objectName === "pinSetupScreen", 15000);
            compare(authKit.stored("vpn_data_consent_given"), true);
            compare(authKit.served("POST /api/login"), before + 1);
            compare(harness.stack.depth, 1);
        }

        function test_refusedSignInShowsTheBackendsWords() {
            authKit.setConsent(true);
            const account = authKit.newAccount();
            harness.open("screens/auth/SignInScreen.qml");
            signIn(account.username, "not-the-password");
            tryCompare(MySnakeBar, "message", "Invalid username or password.", 15000);
            compare(MySnakeBar.title, "Sign In");
            compare(MySnakeBar.kind, MySnakeBar.Error);
            tryCompare(findChild(harness.page(), "signInButton"), "isLoading", false);
            compare(harness.page().objectName, "signInScreen");
            compare(authKit.stored("bearer_token") || "", "");
        }

        // Blanks around the user name go; the password is sent as typed. An
        // account with a PIN is taken to the PIN lock in its start mode.
        function test_signInWithAPinLeadsToTheLock() {
            authKit.setConsent(true);
            const account = authKit.newAccount();
            authKit.signInAs(account.token);
            verify(authKit.setPin("246810"));
            authKit.reset();
            authKit.setConsent(true);
            harness.open("screens/auth/SignInScreen.qml");
            signIn("  " + account.username + " ", account.password);
            tryVerify(() => harness.page() && harness.page().objectName === "pinLockScreen", 15000);
            compare(harness.page().appLock, false);
            verify(String(authKit.stored("bearer_token")).length > 0);
            // The signed-in user is kept for the screens.
            verify(authKit.stored("cached_user") !== undefined);
        }

        function test_linksOpenRegistrationAndReset() {
            authKit.setConsent(true);
            harness.open("screens/auth/SignInScreen.qml");
            click(findChild(harness.page(), "signUpLink"));
            compare(harness.page().objectName, "registrationScreen");
            click(findChild(harness.page(), "backButton"));
            compare(harness.page().objectName, "signInScreen");
            click(findChild(harness.page(), "forgotPassword"));
            compare(harness.page().objectName, "passwordResetScreen");
        }
    }
}
