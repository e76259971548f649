// One web page inside the application (the legal pages, help): a back
// arrow, a title from the address, and the page. Only https pages of the
// backend's and the product site's hosts load here; a link the user clicks
// to anything else opens outside when it is https, mail or phone, and every
// other navigation is refused with a message (WebViewPolicy).
import QtQuick
import QtQuick.Controls.Basic
import QtWebEngine
import TirnVPN

Rectangle {
    id: root

    property string url
    readonly property alias view: view
    readonly property alias policy: policy

    signal finished(bool result)

    color: Theme.background

    WebViewPolicy {
        id: policy
    }

    PageHeader {
        id: header

        width: parent.width
        title: policy.titleFromUrl(root.url)
        showBack: root.StackView.view ? root.StackView.index > 0 : true
        onBack: root.StackView.view ? root.StackView.view.pop() : root.finished(false)
    }

    WebEngineView {
        id: view

        objectName: "webView"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        settings.javascriptEnabled: true
        settings.javascriptCanOpenWindows: false
        settings.localContentCanAccessFileUrls: false
        settings.localContentCanAccessRemoteUrls: false
        settings.playbackRequiresUserGesture: false
        settings.showScrollBars: true
        profile.httpUserAgent: "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.5845.163 Mobile Safari/537.36"
        Component.onCompleted: {
            if (policy.verdict(root.url, true) === WebViewPolicy.Load)
                url = root.url;
            else
                policy.allowNavigation(root.url, false);
        }

        onNavigationRequested: request => {
            const click = request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation;
            if (!policy.allowNavigation(request.url, click, request.isMainFrame))
                request.reject();
        }
        // A link meant for a new window or tab goes through the same rules;
        // it never opens a second view.
        onNewWindowRequested: request => {
            if (policy.allowNavigation(request.requestedUrl, request.userInitiated))
                view.url = request.requestedUrl;
        }
        onCertificateError: error => policy.settleCertificateError(error)
    }

    Spinner {
        anchors.centerIn: view
        size: 32
        strokeWidth: 3
        color: Theme.primary
        visible: view.loading
    }
}
