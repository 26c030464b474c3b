import QtQuick 2.15
import QtQuick.Window 2.15
import QtWebEngine 1.10
import QtWebChannel 1.15
import QLCWebEngineView 1.0
import "../common"

// The cloud-storage window of the home window: the application server's
// cloud-storage page outside a class. Opened by the route manager's
// cloud-disk key, brought back to its normal size by its recovery signal;
// closing it lets the home window mark its own tab again.
Window {
    id: disk
    objectName: "cloudDiskWindow"
    transientParent: null
    width: Theme.cloudDiskWidth
    height: Theme.cloudDiskHeight
    visible: false
    color: Theme.background
    title: qsTr("云盘")

    property var tools: typeof webNativeProtocolViewModel !== "undefined" ? webNativeProtocolViewModel : null
    readonly property var router: typeof routeMgr !== "undefined" ? routeMgr : null
    property alias view: page
    property alias failed: failure.visible

    function open_() {
        // Loaded once; a second opening shows the page as the user left it.
        if (tools && page.url.toString() === "") page.url = tools.getGadgetCallerUrl(6)
        show()
        raise()
        requestActivate()
    }
    onClosing: if (router) router.setHomeIndexHighLight()

    Connections {
        target: disk.router
        function onAppCloudDiskReload(urlKey) { if (urlKey === "qlCloudDisk") disk.open_() }
        function onRecoveryCloudDisk() {
            if (!disk.visible) return
            disk.showNormal()
            disk.raise()
        }
    }

    QLCWebEngineView {
        id: bridge
        WebChannel.id: "webEngineView"
        onNativeInfoReceived: if (disk.tools) disk.tools.recvPageDataAndSendOut(page.url, json, true)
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
            if (disk.tools && disk.tools.pageAllowed(request.url)) return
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
