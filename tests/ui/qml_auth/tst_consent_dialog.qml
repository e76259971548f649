import QtQuick
import QtTest
import TirnVPN
import "helpers.js" as H

// The data-consent dialog: "Agree & Continue" only with the box ticked,
// declining stores nothing (asked again next time), agreeing stores the
// boolean true; the notice's links point at the privacy and terms pages.
AuthHarness {
    id: harness

    TestCase {
        id: tc

        name: "ConsentDialog"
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
            MySnakeBar.dismiss();
        }

        function button(name) {
            return findChild(harness.consent.dialog.contentItem, name);
        }

        function test_agreeOnlyWhenTicked() {
            authKit.setConsent(false);
            harness.open("screens/auth/SignInScreen.qml");
            findChild(findChild(harness.page(), "usernameField"), "input").text = "someone";
            findChild(findChild(harness.page(), "passwordField"), "input").text = "pw-123456";
            click(findChild(harness.page(), "signInButton"));
            tryCompare(harness.consent.dialog, "opened", true);
            // Not closed by a click outside it.
            click(harness, 5, 5);
            verify(harness.consent.dialog.opened);
            click(button("consentAgree"));
            verify(ConsentPrompt.open);
            click(button("consentCheck"));
            verify(button("consentAgree").enabled);
            click(button("consentCheck"));
            verify(!button("consentAgree").enabled);
            click(button("consentDecline"));
            tryCompare(ConsentPrompt, "open", false);
            compare(authKit.stored("vpn_data_consent_given"), undefined);

            // Opened again, the box starts unticked.
            tryCompare(harness.consent.dialog, "visible", false);
            tryCompare(findChild(harness.page(), "signInButton"), "isLoading", false);
            click(findChild(harness.page(), "signInButton"));
            tryCompare(harness.consent.dialog, "opened", true);
            verify(!button("consentAgree").enabled);
            click(button("consentCheck"));
            click(button("consentAgree"));
            tryCompare(ConsentPrompt, "open", false);
            tryVerify(() => authKit.stored("vpn_data_consent_given") === true);
        }

        function test_links_data() {
            return [{tag: "terms from the backend", stored: "https://example.org/terms",
                     terms: "https://example.org/terms"},
                    {tag: "blank terms", stored: "   ", terms: "page/terms-and-conditions"}];
        }
        function test_links(data) {
            authKit.store("terms_condition", data.stored);
            verify(ConsentPrompt.privacyPage.endsWith("page/privacy-policy"));
            verify(ConsentPrompt.termsPage.endsWith(data.terms), ConsentPrompt.termsPage);
        }
    }
}
