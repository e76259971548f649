import QtQuick
import QtTest
import TirnVPN

// The web view on a real page of the dev backend (its certificate checked
// against the backend's trust): a link to a local file or a custom scheme
// neither loads nor leaves the application, another site never loads
// inside, and a clicked https link opens outside (encoded where illegal).
Item {
    id: root

    width: 1000
    height: 720

    Component {
        id: screenComponent

        WebViewScreen {
            width: 1000
            height: 720
        }
    }

    TestCase {
        name: "WebView"
        when: windowShown

        property var screen

        function clickLink(href) {
            let done = false;
            screen.view.runJavaScript(
                "(function(){var a=document.createElement('a');a.href=" + JSON.stringify(href)
                + ";a.textContent='x';document.body.appendChild(a);a.click();return 1;})()",
                () => done = true);
            tryVerify(() => done, 10000);
        }

        function initTestCase() {
            screen = screenComponent.createObject(root, {url: support.backendBase + "pages/terms"});
            signalSpy.target = screen.policy;
            compare(findChild(screen, "pageTitle").text, "Terms and Conditions");
            tryCompare(screen.view, "loadProgress", 100, 30000);
            tryVerify(() => String(screen.view.url).endsWith("pages/terms"), 10000);
            let title = "";
            screen.view.runJavaScript("document.body.innerText.length", r => title = String(r));
            tryVerify(() => Number(title) > 0, 10000, "the page's text came");
        }
        function init() {
            MySnakeBar.dismiss();
        }
        function cleanupTestCase() {
            screen.destroy();
        }

        // A link that may open outside, clicked after the others: once it
        // has been handed out, the earlier navigations have been decided.
        function barrier() {
            const launches = support.launched.length;
            clickLink("https://example.org/barrier");
            tryVerify(() => support.launched.length === launches + 1, 10000);
            return support.launched.slice(launches);
        }

        function test_refusedLinks_data() {
            return [
                {tag: "file", href: "file:///etc/passwd"},
                {tag: "custom scheme", href: "tirnapp://open?account=1"}
            ];
        }
        function test_refusedLinks(data) {
            clickLink(data.href);
            compare(barrier(), ["https://example.org/barrier"]);
            verify(String(screen.view.url).endsWith("pages/terms"));
        }

        function test_clickedHttpsLinkOpensOutside() {
            const launches = support.launched.length;
            clickLink("https://example.org/help?q=a b");
            tryVerify(() => support.launched.length === launches + 1, 10000);
            compare(support.launched[launches], "https://example.org/help?q=a%20b");
            verify(String(screen.view.url).endsWith("pages/terms"));
        }

        function test_pageCannotLeaveOnItsOwn() {
            let done = false;
            screen.view.runJavaScript("window.location.href='https://example.org/'; 1", () => done = true);
            tryVerify(() => done, 10000);
            barrier();
            verify(String(screen.view.url).endsWith("pages/terms"));
        }

        SignalSpy {
            id: signalSpy

            signalName: "refused"
        }
    }
}
