import QtQuick 2.15
import QtQuick.Window 2.15
import QtWebEngine 1.10
import QtWebChannel 1.15
import QLCWebEngineView 1.0
import "../common"

// One web class tool (QR code, countdown, responder, multiple choice, class
// test, cloud storage): its page, the page's messages to the view model and
// the view model's messages to the page. Created by QLGadgetHost when a tool
// opens; destroyed when it closes. The QR code tool's page uploads a photo
// from a phone; the window then shows the photo.
Window {
    id: gadget
    objectName: "gadgetWindow"
    property int toolType: 0
    property string pageUrl: ""
    property bool outerCloudDisk: false
    property var tools: null            // the web tools' view model
    property alias view: page
    width: Theme.toolWidth
    height: Theme.toolHeight
    // Opens at the screen's lower right, above the class window's bottom
    // bar: clear of the video strip and of the board's middle.
    x: Math.max(0, Screen.desktopAvailableWidth - width - Theme.spacingMedium)
    y: Math.max(0, Screen.desktopAvailableHeight - height - Theme.bottomBarHeight - Theme.spacingMedium)
    visible: true
    title: toolType === 0 ? qsTr("二维码") : tools ? tools.getToolTitleName(toolType) : ""
    property string photo: ""            // the QR code tool's uploaded photo
    property alias failed: failure.visible

    // Closing asks the page first: a tool page of the client sends its close
    // message, which closes the tool for the class and then this window. A
    // page without one (or one that does not answer) closes at once.
    property bool closeAsked: false
    onClosing: {
        if (closeAsked) return
        close.accepted = false
        closeAsked = true
        page.runJavaScript("typeof window.toolClose === 'function' && window.toolClose() === true", function (r) {
            if (r === true) closeFallback.start()
            else gadget.destroy()
        })
    }
    Timer {
        id: closeFallback
        interval: 3000
        onTriggered: gadget.destroy()
    }

    QLCWebEngineView {
        id: bridge
        WebChannel.id: "webEngineView"
        // The page's address goes with its message: a page of another
        // origin reaches nothing of the client.
        onNativeInfoReceived: {
            if (!gadget.tools) return
            if (gadget.toolType !== 0) gadget.tools.recvPageDataAndSendOut(page.url, json, gadget.outerCloudDisk)
            else if (gadget.tools.pageAllowed(page.url)) gadget.tools.recvJsDataWithQRCodeInfo(json)
        }
    }
    WebChannel {
        id: channel
        registeredObjects: [bridge]
    }
    WebEngineView {
        id: page
        anchors.fill: parent
        webChannel: channel
        url: gadget.pageUrl
        // Only the tool pages and the application server's pages load here;
        // a link the user clicked to anywhere else opens in the browser.
        onNavigationRequested: function(request) {
            if (gadget.tools && gadget.tools.pageAllowed(request.url)) return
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
        objectName: "gadgetFailure"
        anchors.fill: parent
        onRetry: page.reload()
    }
    Rectangle {
        objectName: "qrcodePhoto"
        anchors.fill: parent
        visible: gadget.photo !== ""
        color: Theme.background
        Image {
            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            anchors.bottomMargin: Theme.rowHeight
            fillMode: Image.PreserveAspectFit
            cache: false
            source: gadget.photo !== "" ? "file:///" + gadget.photo.replace(/^\/+/, "") : ""
        }
        QLText {
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            height: Theme.rowHeight
            text: qsTr("已收到手机上传的照片")
        }
    }
    Connections {
        target: gadget.tools
        function onQrcodePhotoReady(img) { if (gadget.toolType === 0) gadget.photo = img }
        function onRecvDataAndSyncToJs(nType, originData) {
            if (!gadget.tools.toolBitSet(nType, gadget.toolType)) return
            page.runJavaScript(gadget.tools.send2JsScript(originData))
        }
        function onCloseGadgetWindow(type, wid) {
            if (type === gadget.toolType) gadget.destroy()
        }
        function onResizeGadgetWindow(type, wid, x, y, w, h, sub) {
            if (type !== gadget.toolType || w <= 0 || h <= 0) return
            gadget.x = x; gadget.y = y; gadget.width = w; gadget.height = h
        }
    }
}
