// The messages of the notification inbox, newest first: the Notifications
// tab of the main frame, or a page of its own (with a back arrow) when a
// desktop notification was clicked while the main frame did not exist.
import QtQuick
import QtQuick.Controls.Basic
import TirnVPN

Rectangle {
    id: root

    // The stand-alone page (back arrow) rather than the tab.
    property bool standalone: false
    property bool embedded: !standalone
    readonly property alias page: page
    readonly property var inbox: page.inbox
    readonly property var history: inbox ? inbox.history : []
    readonly property var readIds: inbox ? inbox.readIds : []
    readonly property bool loading: inbox ? inbox.isLoading : false
    readonly property int unreadCount: inbox ? inbox.unreadCount : 0
    property bool refreshing: false

    function isUnread(item) {
        // Read again whenever the read set changes.
        return readIds !== null && inbox !== null && inbox.isUnread(item);
    }

    color: Theme.background
    Component.onCompleted: {
        if (inbox)
            inbox.requestHistory();
    }
    onLoadingChanged: if (!loading)
        refreshing = false

    NotificationsPage {
        id: page
    }

    PageHeader {
        id: header

        width: parent.width
        title: "Notifications"
        showBack: !root.embedded
        onBack: if (root.StackView.view)
            root.StackView.view.pop()

        PlainBtn {
            objectName: "markAllRead"
            visible: root.unreadCount >= 1
            text: "Mark all read"
            color: "transparent"
            textColor: Theme.primary
            verticalSpace: 8
            onTap: root.inbox.requestMarkAllRead()
        }
    }

    ListView {
        id: list

        objectName: "notificationList"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: root.history
        spacing: 10
        topMargin: 20
        bottomMargin: 24
        boundsBehavior: Flickable.DragOverBounds

        // Pull down to refresh.
        onDragEnded: {
            if (contentY < -topMargin - 70 && root.inbox) {
                root.refreshing = true;
                root.inbox.requestHistory();
            }
        }

        ScrollBar.vertical: ScrollBar {}

        header: Item {
            width: list.width
            height: root.refreshing ? 40 : 0

            Spinner {
                anchors.centerIn: parent
                size: 22
                color: Theme.primary
                visible: root.refreshing
            }
        }

        delegate: Item {
            id: card

            required property var modelData
            readonly property bool unread: root.isUnread(modelData)
            readonly property string imageUrl: String(modelData.image_url || "")

            objectName: "notification_" + modelData.id
            x: (list.width - width) / 2
            width: Math.min(680, list.width - 64)
            height: content.implicitHeight + 32

            Rectangle {
                anchors.fill: parent
                radius: Theme.cardRadius
                color: card.unread ? Theme.primaryTint : Theme.surface
                border.width: 1
                border.color: card.unread ? Qt.rgba(0.22, 0.776, 0.745, 0.45) : Theme.divider
            }

            Rectangle {
                objectName: "unreadDot"
                x: 16
                y: 22
                width: 8
                height: 8
                radius: 4
                color: Theme.primary
                visible: card.unread
            }

            Column {
                id: content

                x: 36
                y: 16
                width: parent.width - 36 - 20
                spacing: 6

                AppText {
                    objectName: "notificationTitle"
                    width: parent.width
                    text: String(card.modelData.title || "")
                    textStyle: card.unread ? Theme.outfitBold : Theme.outfitMedium
                    size: 16
                    wrapMode: Text.Wrap
                    visible: text.length > 0
                }
                AppText {
                    width: parent.width
                    text: String(card.modelData.body || "")
                    size: 14
                    color: Theme.mutedText
                    wrapMode: Text.Wrap
                    visible: text.length > 0
                }
                Image {
                    width: parent.width
                    height: status === Image.Ready ? Math.min(220, width * sourceSize.height
                                                              / Math.max(1, sourceSize.width)) : 0
                    fillMode: Image.PreserveAspectFit
                    horizontalAlignment: Image.AlignLeft
                    source: card.imageUrl.startsWith("http") ? card.imageUrl : ""
                    visible: status === Image.Ready
                    asynchronous: true
                }
                AppText {
                    objectName: "notificationWhen"
                    text: {
                        page.now;
                        return page.when(String(card.modelData.created_at || ""));
                    }
                    size: 12
                    color: Theme.mutedText
                    visible: text.length > 0
                }
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: page.open(card.modelData)
            }
        }
    }

    Spinner {
        objectName: "notificationsLoading"
        anchors.centerIn: parent
        size: 32
        strokeWidth: 3
        color: Theme.primary
        visible: root.history.length === 0 && root.loading
    }

    Column {
        objectName: "noNotifications"
        anchors.centerIn: parent
        spacing: 12
        visible: root.history.length === 0 && !root.loading

        SettingGlyph {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56
            height: 56
            name: "bellOff"
            color: Theme.mutedText
        }
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "No notifications yet"
            size: 16
            color: Theme.mutedText
        }
    }
}
