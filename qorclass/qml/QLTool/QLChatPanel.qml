import QtQuick 2.15
import QtQuick.Controls 2.15
import QtWebEngine 1.10
import QtWebChannel 1.15
import QLCWebEngineView 1.0
import "../common"

// The class chat: the chat web page inside the class window. What the page
// sends goes to the web tools' view model, which hands chat messages to the
// chat manager; every text the chat manager has for the page goes into the
// page through its bridge, in order, once the page has loaded. The page's
// photo opens the photo viewer, its notice edit the notice board.
// With `room` set it is the breakout room's chat: its lines go to the room's
// members only, and it loads when the room begins (load()).
Item {
    id: panel
    objectName: "chatPanel"
    property var tools: null   // the web tools' view model
    property var chat: null    // the chat manager
    // The teacher or the assistant: only they edit the class notice.
    property bool mayEditNotice: false
    property bool room: false
    property alias view: page
    // Texts handed to the page.
    property int delivered: 0
    // Texts for the page that came before it had loaded.
    property var pending: []
    readonly property bool pageLoaded: loadState === WebEngineView.LoadSucceededStatus
    property int loadState: WebEngineView.LoadStartedStatus
    readonly property bool loadFailed: loadState === WebEngineView.LoadFailedStatus
    property alias noticeBoard: noticeBoard
    property alias photoViewer: photoViewer

    function deliver(json) {
        if (!panel.tools) return
        if (!panel.pageLoaded) {
            panel.pending.push(json)
            return
        }
        page.runJavaScript(panel.tools.send2JsScript(json))
        panel.delivered++
    }
    function flush() {
        var texts = panel.pending
        panel.pending = []
        for (var i = 0; i < texts.length; ++i) deliver(texts[i])
    }
    function load() {
        panel.loadState = WebEngineView.LoadStartedStatus
        const url = panel.tools ? panel.tools.openAllUserTool(8) : ""
        page.url = url !== "" && panel.room ? url + "&room=1" : url
    }
    onToolsChanged: if (!panel.room) load()

    QLCWebEngineView {
        id: bridge
        WebChannel.id: "webEngineView"
        // The page's address goes with its message: a page of another
        // origin reaches nothing of the client.
        onNativeInfoReceived: {
            if (!panel.tools) return
            if (!panel.room) panel.tools.recvPageDataAndSendOut(page.url, json, false)
            else if (panel.chat && panel.tools.pageAllowed(page.url)) panel.chat.handleRoomJSData(json)
        }
    }
    WebChannel {
        id: channel
        registeredObjects: [bridge]
    }
    WebEngineView {
        id: page
        anchors.fill: parent
        visible: !panel.loadFailed
        webChannel: channel
        // The chat's address holds the member's token: a failed load shows
        // the panel's own notice, not the engine's page with the address.
        settings.errorPageEnabled: false
        // The bridge's script, before the page's own scripts run.
        userScripts: [
            WebEngineScript {
                name: "qwebchannel"
                sourceUrl: "qrc:///qtwebchannel/qwebchannel.js"
                injectionPoint: WebEngineScript.DocumentCreation
                worldId: WebEngineScript.MainWorld
            }
        ]
        onLoadingChanged: function(request) {
            if (request.status === WebEngineView.LoadStartedStatus) return
            panel.loadState = request.status
            if (request.status === WebEngineView.LoadSucceededStatus) panel.flush()
        }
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
    // The chat could not be opened.
    Column {
        objectName: "chatLoadFailed"
        visible: panel.loadFailed
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.spacingLarge
        spacing: Theme.spacingMedium
        QLText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            color: Theme.textSecondary
            text: qsTr("聊天暂时无法打开，请检查网络后重试")
        }
        QLButton {
            objectName: "chatRetryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("重试")
            onClicked: panel.load()
        }
    }

    QLChatNoticeBoard {
        id: noticeBoard
        objectName: "chatNoticeBoard"
        onConfirmed: function(text) { if (panel.chat) panel.chat.updateNoticeContent(text) }
    }
    QLChatPhotoViewer {
        id: photoViewer
        objectName: "chatPhotoViewer"
        onSaveRequested: function(url) { if (panel.chat) panel.chat.saveLocalPhoto(url) }
    }
    QLToast {
        id: toast
        objectName: "chatToast"
        anchors.bottomMargin: Theme.spacingHuge
    }

    Connections {
        target: panel.chat
        function onRecvDataAndSyncToJS(json) { if (!panel.room) panel.deliver(json) }
        function onRecvRoomDataAndSyncToJS(json) { if (panel.room) panel.deliver(json) }
        function onNoticeBoardOpened(content) { if (panel.mayEditNotice && !panel.room) noticeBoard.openWith(content) }
        // The page shown asked for the photo: the one of the other chat is
        // hidden.
        function onPhotoUrlRefreshed(url) { if (panel.visible) photoViewer.openWith(url) }
        function onPhotoDownloaded() { if (panel.visible) toast.show(qsTr("保存成功,您可在通用设置中打开文件夹查看")) }
    }
}
