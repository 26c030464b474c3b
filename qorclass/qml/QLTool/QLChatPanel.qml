import QtQuick 2.15
import QtWebEngine 1.10
import QtWebChannel 1.15
import QLCWebEngineView 1.0

// The class chat: the chat web page inside the class window. What the page
// sends goes to the web tools' view model, which hands chat messages to the
// chat manager; every text the chat manager has for the page goes into the
// page through its bridge.
Item {
    id: panel
    objectName: "chatPanel"
    property var tools: null   // the web tools' view model
    property var chat: null    // the chat manager
    property alias view: page
    // Texts handed to the page.
    property int delivered: 0

    QLCWebEngineView {
        id: bridge
        WebChannel.id: "webEngineView"
        // The page's address goes with its message: a page of another
        // origin reaches nothing of the client.
        onNativeInfoReceived: if (panel.tools) panel.tools.recvPageDataAndSendOut(page.url, json, false)
    }
    WebChannel {
        id: channel
        registeredObjects: [bridge]
    }
    WebEngineView {
        id: page
        anchors.fill: parent
        webChannel: channel
        url: panel.tools ? panel.tools.openAllUserTool(8) : ""
        // Only the application server's chat page loads here; a link the
        // user clicked to anywhere else opens in the browser.
        onNavigationRequested: function(request) {
            if (panel.tools && panel.tools.pageAllowed(request.url)) return
            request.action = WebEngineNavigationRequest.IgnoreRequest
            if (request.isMainFrame && request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation
                    && /^https?:/.test(request.url.toString()))
                Qt.openUrlExternally(request.url)
        }
    }
    Connections {
        target: panel.chat
        function onRecvDataAndSyncToJS(json) {
            if (!panel.tools) return
            page.runJavaScript(panel.tools.send2JsScript(json))
            panel.delivered++
        }
    }
}
