// The page that holds the main frame in the root stack: while it exists the
// shell knows the frame is there (a click on a desktop notification then
// selects its Notifications tab), and a request that came while it did not
// exist is carried out once it is drawn.
import QtQuick
import TirnVPN

DesktopMainScreen {
    id: frame

    objectName: "mainShell"

    Component.onCompleted: {
        AppShell.mainShellMounted = true;
        AppShell.consumePendingNotificationsOpen();
    }
    Component.onDestruction: AppShell.mainShellMounted = false

    Connections {
        target: AppShell

        function onNotificationsTabRequested() {
            frame.selectTab(DesktopMainScreen.Tab.Notifications);
        }
    }
}
