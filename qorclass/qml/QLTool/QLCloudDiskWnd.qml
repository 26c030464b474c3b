import QtQuick 2.15
import QtQuick.Window 2.15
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
    readonly property var view: pageLoader.item ? pageLoader.item.view : null
    readonly property bool failed: pageLoader.item ? pageLoader.item.failed : false

    function open_() {
        // Loaded once; a second opening shows the page as the user left it.
        if (tools && !pageLoader.active) {
            pageLoader.active = true
            if (pageLoader.item) pageLoader.item.view.url = tools.getGadgetCallerUrl(6)
        }
        show()
        raise()
        requestActivate()
    }
    onClosing: if (router) router.setHomeIndexHighLight()

    // Courseware the page opens here is shown in a courseware window of its
    // own; outside a class nobody follows it.
    property var coursewares: []
    function showCourseware(map) {
        var comp = Qt.createComponent("QLCoursewareWnd.qml")
        if (comp.status !== Component.Ready) {
            console.warn("courseware window: " + comp.errorString())
            return null
        }
        var w = comp.createObject(null, { tools: tools, courseware: map })
        coursewares = coursewares.concat([w])
        return w
    }
    Connections {
        target: disk.tools
        function onOpenOuterCloudDiskSourceList(sourceList) { disk.showCourseware(sourceList) }
    }
    Component.onDestruction: {
        for (var i = 0; i < coursewares.length; ++i)
            if (coursewares[i] && typeof coursewares[i].destroy === "function") coursewares[i].destroy()
    }

    Connections {
        target: disk.router
        function onAppCloudDiskReload(urlKey) { if (urlKey === "qlCloudDisk") disk.open_() }
        function onRecoveryCloudDisk() {
            if (!disk.visible) return
            disk.showNormal()
            disk.raise()
        }
    }

    // The web engine starts with the first opening, not with the client.
    Loader {
        id: pageLoader
        objectName: "cloudDiskPage"
        anchors.fill: parent
        active: false
        source: "QLCloudDiskPage.qml"
        onLoaded: item.tools = Qt.binding(function () { return disk.tools })
    }
}
