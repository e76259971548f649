import QtQuick
import QtQuick.Controls.Basic
import QtTest
import TirnVPN
import "helpers.js" as H

// The two-factor set-up against the dev backend: the QR code of the
// otpauth:// address and the secret as text, a wrong code refused, the code
// computed here switching two-factor on; then off again.
AuthHarness {
    id: harness

    Component {
        id: below

        Rectangle {
            objectName: "pageBelow"
        }
    }

    TestCase {
        id: tc

        name: "TwoFactor"
        when: windowShown

        // A click once the layout is in place.
        function click(item, x, y) {
            tryVerify(() => !H.pending(tc, harness), 5000);
            H.reveal(item);
            tryVerify(() => !H.pending(tc, harness), 5000);
            mouseClick(item, x, y);
        }

        function cleanupTestCase() {
            harness.stack.clear();
            authKit.reset();
        }

        function test_enableAndDisable() {
            authKit.reset();
            MySnakeBar.dismiss();
            const account = authKit.newAccount();
            authKit.signInAs(account.token);
            harness.stack.clear(StackView.Immediate);
            harness.stack.push(below, {}, StackView.Immediate);
            const screen = harness.stack.push("qrc:/qt/qml/TirnVPN/screens/auth/TwoFactorScreen.qml",
                                              {}, StackView.Immediate);
            const results = [];
            screen.finished.connect(on => results.push(on));
            verify(authKit.skipPinActive());
            tryVerify(() => findChild(screen, "setupReady").visible, 15000);

            const secret = findChild(screen, "secretText").text;
            verify(/^[A-Z2-7]{16,}$/.test(secret), secret);
            const qr = findChild(screen, "qrCode");
            tryCompare(qr, "status", Image.Ready);
            verify(qr.implicitWidth > 0);
            verify(qr.width >= 100 && qr.width <= 180, qr.width);
            verify(String(qr.source).startsWith("image://qr/"));
            click(findChild(screen, "copySecret"));
            compare(MySnakeBar.title, "Copied");

            const code = findChild(screen, "verificationCode");
            const right = authKit.totp(secret);
            const wrong = String((Number(right) + 500000) % 1000000).padStart(6, "0");
            code.type(wrong);
            tryCompare(MySnakeBar, "title", "Invalid Code", 15000);
            compare(code.code, "");
            compare(authKit.userOf(account.token).is_2fa_enabled, false);

            code.type(authKit.totp(secret));
            tryCompare(MySnakeBar, "title", "2FA Enabled", 15000);
            tryCompare(harness.stack, "depth", 1);
            compare(results, [true]);
            compare(authKit.userOf(account.token).is_2fa_enabled, true);
            tryVerify(() => !authKit.skipPinActive(), 10000);

            // Off again, as the settings' switch does it.
            verify(authKit.toggleTwoFactor(false));
            compare(authKit.userOf(account.token).is_2fa_enabled, false);
        }

        function test_failedSetupOffersRetry() {
            authKit.reset();
            MySnakeBar.dismiss();
            // Signed out: the backend refuses the set-up.
            harness.open("screens/auth/TwoFactorScreen.qml");
            const failed = findChild(harness.page(), "setupFailed");
            tryVerify(() => failed.visible, 15000);
            compare(findChild(failed, "headerTitle").text, "Failed to setup 2FA. Please try again.");
            const account = authKit.newAccount();
            authKit.signInAs(account.token);
            click(findChild(harness.page(), "retryButton"));
            tryVerify(() => findChild(harness.page(), "setupReady").visible, 15000);
        }
    }
}
