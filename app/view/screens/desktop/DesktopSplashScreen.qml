// The first screen: the brand on the splash colour while the application
// settings are fetched. After two seconds (and the data-collection question
// when it was never answered yes) it leads, exactly once, to the sign-in
// screen, the PIN lock or the main frame, by what is stored.
import QtQuick
import TirnVPN

Rectangle {
    id: root

    // Where the splash led; emitted once.
    signal routeDecided(int route)

    property bool navigated: false
    property bool waitingForConsent: false

    color: Theme.splash

    function proceed() {
        if (navigated)
            return;
        if (AppShell.needsConsent) {
            waitingForConsent = true;
            AppShell.askConsent();
            return;
        }
        navigated = true;
        routeDecided(AppShell.startRoute());
    }

    Component.onCompleted: {
        AppShell.fetchSettings();
        delay.start();
    }

    Timer {
        id: delay

        interval: AppShell.splashDelayMs()
        onTriggered: root.proceed()
    }

    Connections {
        target: AppShell
        enabled: root.waitingForConsent

        // Declined: the splash stays; the question comes again next start.
        function onConsentAnswered(agreed) {
            root.waitingForConsent = false;
            if (agreed && !root.navigated) {
                root.navigated = true;
                root.routeDecided(AppShell.startRoute());
            }
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 18

        TirnLogo {
            anchors.horizontalCenter: parent.horizontalCenter
            markSize: 100
            compact: true
            markColor: "white"
            glyphColor: Theme.splash
        }
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "TirnVPN"
            textStyle: Theme.outfitBold
            size: 34
            color: "white"
        }
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Secure VPN for Desktop"
            size: 17
            color: Qt.rgba(1, 1, 1, 0.88)
        }
        Item {
            width: 1
            height: 12
        }
        Spinner {
            objectName: "splashSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 28
            strokeWidth: 3
            color: "white"
        }
    }
}
