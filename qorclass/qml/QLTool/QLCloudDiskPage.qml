import QtQuick 2.15
import QtWebEngine 1.10
import QtWebChannel 1.15
import QLCWebEngineView 1.0

// The cloud-storage window's page: the outer cloud-storage page of the
// application server, its messages handed to the view model as the outer
// cloud storage's.
Item {
    id: box
    property var tools: null
    property alias view: page
    property alias failed: failure.visible

    QLCWebEngineView {
        id: bridge
        WebChannel.id: "webEngineView"
        onNativeInfoReceived: if (box.tools) box.tools.recvPageDataAndSendOut(page.url, json, true)
    }
    WebChannel {
        id: channel
        registeredObjects: [bridge]
    }
    WebEngineView {
        id: page
        objectName: "cloudDiskView"
        anchors.fill: parent
        webChannel: channel
        onNavigationRequested: function(request) {
            if (box.tools && box.tools.pageAllowed(request.url)) return
            request.action = WebEngineNavigationRequest.IgnoreRequest
            if (request.isMainFrame && request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation
                    && /^https?:/.test(request.url.toString()))
                Qt.openUrlExternally(request.url)
        }
        onLoadingChanged: function(request) {
            if (request.status === WebEngineLoadRequest.LoadFailedStatus) failure.visible = true
            else if (request.status === WebEngineLoadRequest.LoadSucceededStatus) failure.visible = false
        }
    }
    QLPageFailure {
        id: failure
        objectName: "cloudDiskFailure"
        anchors.fill: parent
        onRetry: page.reload()
    }
}
