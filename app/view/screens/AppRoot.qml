// The root of the window: the page stack (the splash screen first), the
// message card above everything, and the page changes the shell decides:
// the main frame, the sign-in screen, the PIN lock on return from the
// background and the stand-alone notifications page. The host sizes it to
// the window.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Rectangle {
    id: root

    readonly property alias stack: stack
    // The PIN screen pushed as the application lock, while it shows.
    property Item lockPage: null
    // The route the stack was last replaced with (-1: the splash screen).
    property int currentRoute: -1

    color: Theme.background

    function routeUrl(route) {
        switch (route) {
        case AppShell.SignIn:
            return "screens/auth/SignInScreen.qml";
        case AppShell.PinLock:
            return "screens/auth/PinLockScreen.qml";
        }
        return "";
    }

    function pageFor(route, properties) {
        if (route === AppShell.MainFrame)
            return {item: mainShell, properties: properties || {}};
        const path = routeUrl(route);
        if (AppShell.hasView(path))
            return {item: "qrc:/qt/qml/TirnVPN/" + path, properties: properties || {}};
        return {item: pendingPage, properties: {title: route === AppShell.SignIn ? "Sign in" : "PIN"}};
    }

    // Replaces the whole stack (the page below cannot be returned to).
    function replaceAll(route, properties) {
        const page = pageFor(route, properties);
        currentRoute = route;
        if (stack.depth === 0)
            stack.push(page.item, page.properties, StackView.Immediate);
        else
            stack.replace(null, page.item, page.properties);
    }

    function showLock() {
        const page = pageFor(AppShell.PinLock, {appLock: true});
        const pushed = stack.push(page.item, page.properties);
        lockPage = pushed;
        // Popped with its slide-out, the page still has its place when the
        // depth changes and is gone (and `lockPage` null) only after it:
        // the shell hears of the end of the lock once the page is removed.
        if (pushed)
            pushed.StackView.removed.connect(() => {
                if (root.lockPage === pushed)
                    root.lockPage = null;
                AppShell.pinLockClosed();
            });
    }

    Component {
        id: mainShell

        MainShellRoute {}
    }
    Component {
        id: pendingPage

        PendingScreen {}
    }
    Component {
        id: splash

        DesktopSplashScreen {
            onRouteDecided: route => root.replaceAll(route)
        }
    }

    StackView {
        id: stack

        objectName: "rootStack"
        anchors.fill: parent
        initialItem: splash

        // A pushed page slides in from the right edge over 300 ms; a
        // replacement fades in over 100 ms.
        pushEnter: Transition {
            XAnimator {
                from: stack.width
                to: 0
                duration: 300
                easing.type: Easing.OutCubic
            }
        }
        pushExit: Transition {}
        popEnter: Transition {}
        popExit: Transition {
            XAnimator {
                from: 0
                to: stack.width
                duration: 300
                easing.type: Easing.InCubic
            }
        }
        replaceEnter: Transition {
            OpacityAnimator {
                from: 0
                to: 1
                duration: 100
            }
        }
        replaceExit: Transition {}

        onDepthChanged: {
            if (root.lockPage && root.lockPage.StackView.index < 0) {
                root.lockPage = null;
                AppShell.pinLockClosed();
            }
        }
    }

    Connections {
        target: AppShell

        function onMainShellRequested() {
            root.replaceAll(AppShell.MainFrame);
        }
        function onSignInRequested() {
            root.replaceAll(AppShell.SignIn);
        }
        function onPinLockRequested() {
            root.showLock();
        }
        function onNotificationsPageRequested() {
            if (stack.currentItem && stack.currentItem.objectName === "/notifications")
                return;
            const path = "screens/notifications/NotificationsScreen.qml";
            if (AppShell.hasView(path))
                stack.push("qrc:/qt/qml/TirnVPN/" + path,
                           {objectName: "/notifications", standalone: true});
            else
                stack.push(pendingPage, {objectName: "/notifications", title: "Notifications"});
        }
    }

    VpnDataConsentDialog {}

    SnakeBarHost {
        anchors.fill: parent
    }
}
