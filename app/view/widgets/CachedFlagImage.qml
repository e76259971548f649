// A country flag from the flag cache, cover-fitted to its box. While the
// picture is on its way it shows `loadingView` (or nothing); when it cannot
// come, or does not decode, `errorView` (or nothing).
import QtQuick
import TirnVPN

Item {
    id: root

    property string url
    property Component errorView
    property Component loadingView
    property alias giveUpMs: request.giveUpMs
    readonly property int status: request.status
    readonly property bool shown: image.status === Image.Ready && request.status === FlagRequest.Ready

    implicitWidth: 32
    implicitHeight: 24
    clip: true

    FlagRequest {
        id: request

        url: root.url
    }

    Image {
        id: image

        objectName: "flagImage"
        anchors.fill: parent
        source: request.source
        sourceSize: Qt.size(Math.max(1, root.width), Math.max(1, root.height))
        fillMode: Image.PreserveAspectCrop
        visible: root.shown
    }

    Loader {
        objectName: "flagFallback"
        anchors.fill: parent
        sourceComponent: request.status === FlagRequest.Failed || image.status === Image.Error
                         ? root.errorView
                         : request.status === FlagRequest.Waiting ? root.loadingView : null
    }
}
