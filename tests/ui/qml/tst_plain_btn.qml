import QtQuick
import QtTest
import TirnVPN

Item {
    id: root

    width: 400
    height: 300

    Component {
        id: buttonComponent

        PlainBtn {
            property int taps: 0

            text: "Connect"
            onTap: taps++
        }
    }

    TestCase {
        name: "PlainBtn"
        when: windowShown

        function label(button) {
            return findChild(button, "plainBtnLabel");
        }

        function test_tapsAndLayout() {
            const button = createTemporaryObject(buttonComponent, root, {width: 200});
            const text = label(button);
            verify(text.visible);
            // The label, with the vertical space above and below (12 when absent).
            compare(button.implicitHeight, text.implicitHeight + 24);
            mouseClick(button);
            compare(button.taps, 1);
            button.verticalSpace = 20;
            compare(button.implicitHeight, text.implicitHeight + 40);
        }

        function test_loadingIgnoresTaps() {
            const button = createTemporaryObject(buttonComponent, root,
                                                 {width: 200, isLoading: true, loaderColor: "red"});
            const text = label(button);
            verify(!text.visible);
            const spinner = findChild(button, "plainBtnSpinner");
            verify(spinner.visible);
            compare(spinner.strokeWidth, 2);
            compare(String(spinner.color), "#ff0000");
            mouseClick(button);
            button.forceActiveFocus();
            keyClick(Qt.Key_Space);
            compare(button.taps, 0);
            button.isLoading = false;
            mouseClick(button);
            keyClick(Qt.Key_Return);
            compare(button.taps, 2);
        }

        function test_defaults() {
            const button = createTemporaryObject(buttonComponent, root);
            compare(button.verticalSpace, 12);
            compare(button.isLoading, false);
            compare(String(button.loaderColor), "#000000");
        }
    }
}
