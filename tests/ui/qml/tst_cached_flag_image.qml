import QtQuick
import QtTest
import TirnVPN

Item {
    id: root

    width: 400
    height: 300

    Component {
        id: flagComponent

        CachedFlagImage {
            width: 48
            height: 36
            loadingView: Rectangle {
                objectName: "waiting"
            }
            errorView: Rectangle {
                objectName: "noFlag"
            }
        }
    }

    TestCase {
        name: "CachedFlagImage"
        when: windowShown

        function flagUrl(name) {
            return MyHelper.buildIconUrl("storage/flags/" + name);
        }

        function image(flag) {
            return findChild(flag, "flagImage");
        }

        function test_waitsThenShowsThePicture() {
            const flag = createTemporaryObject(flagComponent, root, {url: flagUrl("fr.svg")});
            verify(findChild(flag, "waiting") !== null);
            tryVerify(() => flag.shown);
            verify(findChild(flag, "noFlag") === null);
            verify(findChild(flag, "waiting") === null);
            verify(image(flag).source.toString().startsWith("image://flags/"));
            compare(image(flag).fillMode, Image.PreserveAspectCrop);
            // Decoded at the size it is drawn.
            compare(image(flag).implicitHeight, 36);

            // Cached now: a second view shows it without waiting.
            const again = createTemporaryObject(flagComponent, root, {url: flagUrl("fr.svg")});
            compare(again.status, FlagRequest.Ready);
            verify(findChild(again, "waiting") === null);
        }

        function test_missingFlagShowsTheErrorView() {
            const flag = createTemporaryObject(flagComponent, root, {url: flagUrl("xx.svg")});
            tryVerify(() => findChild(flag, "noFlag") !== null);
            verify(!flag.shown);
        }

        function test_nothingAtAllWithoutViews() {
            const flag = createTemporaryQmlObject(
                "import TirnVPN; CachedFlagImage { url: 'https://127.0.0.1:1/de.svg'; giveUpMs: 100 }",
                root);
            tryCompare(flag, "status", FlagRequest.Failed);
            compare(findChild(flag, "flagFallback").item, null);
            verify(!image(flag).visible);
        }
    }
}
