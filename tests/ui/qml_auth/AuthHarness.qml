// The window of the sign-in and security tests: a page stack like the
// root's (without its slides, so a page is in place at once), the consent
// dialog, and the shell's navigation requests counted.
import QtQuick
import QtQuick.Controls.Basic
import QtTest
import TirnVPN

Item {
    id: root

    readonly property alias stack: stack
    readonly property alias consent: consentDialog
    readonly property int mainShellRequests: mainShellSpy.count
    readonly property int signInRequests: signInSpy.count

    width: 1000
    height: 720

    // Opens `file` (a view of the module by its path) as the only page.
    function open(file, properties) {
        stack.clear(StackView.Immediate);
        return stack.push("qrc:/qt/qml/TirnVPN/" + file, properties || {}, StackView.Immediate);
    }
    function page() {
        return stack.currentItem;
    }
    function resetCounts() {
        mainShellSpy.clear();
        signInSpy.clear();
    }

    StackView {
        id: stack

        anchors.fill: parent
        pushEnter: null
        pushExit: null
        popEnter: null
        popExit: null
        replaceEnter: null
        replaceExit: null
    }

    VpnDataConsentDialog {
        id: consentDialog
    }

    SignalSpy {
        id: mainShellSpy

        target: AppShell
        signalName: "mainShellRequested"
    }
    SignalSpy {
        id: signInSpy

        target: AppShell
        signalName: "signInRequested"
    }
}
