import QtQuick
import QtTest
import TirnVPN
import "helpers.js" as H

// The password reset by recovery phrase against the dev backend: the local
// checks, a wrong phrase, the back arrow between the steps, a reset without
// and with two-factor (a code computed here), and the new password working.
AuthHarness {
    id: harness

    TestCase {
        id: tc

        name: "PasswordReset"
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
            // From the sign-in screen, so closing returns there.
            harness.open("screens/auth/SignInScreen.qml");
            click(findChild(harness.page(), "forgotPassword"));
            compare(harness.page().objectName, "passwordResetScreen");
        }
        function cleanupTestCase() {
            harness.stack.clear();
            authKit.reset();
        }

        function input(name) {
            return findChild(findChild(harness.page(), name), "input");
        }
        function step(name) {
            return findChild(harness.page(), name).visible;
        }
        function verifyPhrase(username, phrase) {
            input("usernameField").text = username;
            input("phraseField").text = phrase;
            click(findChild(harness.page(), "verifyButton"));
        }
        function setPassword(password, confirmation) {
            input("newPasswordField").text = password;
            input("confirmationField").text = confirmation;
            click(findChild(harness.page(), "resetButton"));
        }

        function test_localChecks_data() {
            return [{tag: "no user name", username: " ", phrase: "abcdefghjkmn",
                     message: "Enter your username."},
                    {tag: "eleven characters", username: "someone", phrase: "abcdefghjkm",
                     message: "Enter your 12-character recovery phrase."}];
        }
        function test_localChecks(data) {
            const before = authKit.served("POST /api/password/verify-phrase");
            verifyPhrase(data.username, data.phrase);
            compare(MySnakeBar.title, "Validation");
            compare(MySnakeBar.message, data.message);
            compare(authKit.served("POST /api/password/verify-phrase"), before);
            // The field takes no more than twelve characters.
            input("phraseField").text = "";
            input("phraseField").insert(0, "abcdefghjkmnpq");
            compare(input("phraseField").text.length, 12);
        }

        function test_wrongPhrase() {
            const account = authKit.newAccount();
            verifyPhrase(account.username, "zzzzzzzzzzzz");
            tryCompare(MySnakeBar, "message", "Invalid username or recovery phrase.", 15000);
            compare(MySnakeBar.kind, MySnakeBar.Error);
            verify(step("phraseStep"));
            tryCompare(findChild(harness.page(), "verifyButton"), "isLoading", false);
        }

        function test_resetWithoutTwoFactor() {
            const account = authKit.newAccount();
            verifyPhrase(account.username, account.phrase);
            tryVerify(() => step("passwordStep"), 15000);
            // Without two-factor the back arrow goes straight to the phrase.
            click(findChild(harness.page(), "backButton"));
            verify(step("phraseStep"));
            click(findChild(harness.page(), "verifyButton"));
            tryVerify(() => step("passwordStep"), 15000);

            setPassword("new-pass-1", "new-pass-2");
            compare(MySnakeBar.message, "Passwords do not match.");
            setPassword("short", "short");
            compare(MySnakeBar.message, "Password must be at least 6 characters.");
            setPassword("new-pass-1", "new-pass-1");
            tryCompare(MySnakeBar, "title", "Success", 15000);
            compare(MySnakeBar.message, "Password reset successfully. You can now login.");
            tryVerify(() => harness.page() && harness.page().objectName === "signInScreen", 5000);
            compare(authKit.loginStatus(account.username, "new-pass-1"), 200);
            compare(authKit.loginStatus(account.username, account.password), 401);
        }

        function test_resetWithTwoFactor() {
            const account = authKit.newAccount();
            const secret = authKit.enableTwoFactor(account.token);
            verifyPhrase(account.username, account.phrase);
            tryVerify(() => step("codeStep"), 15000);
            // A wrong code is only judged with the reset itself.
            findChild(harness.page(), "twoFactorCode").type("000000");
            verify(step("passwordStep"));
            setPassword("new-pass-3", "new-pass-3");
            tryCompare(MySnakeBar, "message",
                       "Could not reset password. Check your 2FA code and try again.", 15000);
            // Back to the code step, the right code this time.
            click(findChild(harness.page(), "backButton"));
            verify(step("codeStep"));
            findChild(harness.page(), "twoFactorCode").type(authKit.totp(secret));
            verify(step("passwordStep"));
            setPassword("new-pass-3", "new-pass-3");
            tryVerify(() => harness.page() && harness.page().objectName === "signInScreen", 15000);
            compare(authKit.loginStatus(account.username, "new-pass-3"), 200);
        }
    }
}
