import QtQuick 2.15

// Opens the web class tools' windows when the view model asks (a received
// start) or the teacher starts one (openTool). The windows and the web
// engine are loaded only when a tool opens.
QtObject {
    id: host
    property var tools: typeof webNativeProtocolViewModel !== "undefined" ? webNativeProtocolViewModel : null
    property var windows: ({})
    // Courseware windows by window id; the teacher's own openings get ids
    // counted here.
    property var coursewares: ({})
    property int nextCoursewareWid: 1

    function openWindow(type, url) {
        if (!tools || url === "") return null
        // A window that closed by itself is gone already.
        var old = windows[type]
        if (old && typeof old.destroy === "function") old.destroy()
        var comp = Qt.createComponent("QLGadgetWnd.qml")
        if (comp.status !== Component.Ready) {
            console.warn("gadget window: " + comp.errorString())
            return null
        }
        var w = comp.createObject(null, { toolType: type, pageUrl: url, tools: tools })
        windows[type] = w
        return w
    }
    // The teacher's own start of a tool.
    function openTool(type) { return openWindow(type, tools ? tools.getGadgetCallerUrl(type) : "") }
    // The QR code tool: the server's photo upload page, for this member only.
    function openQRCode() { return openWindow(0, tools ? tools.getQRCodePhotoPageUrl() : "") }
    // Video playback of a local file, in class (music mode) or on this
    // computer only; the playback window opens on the view model's signal.
    function openPlayback(file, inClass) { return tools ? tools.openPlayback(file, inClass) : false }
    // Following a tool another member started.
    function followTool(type) { return openWindow(type, tools ? tools.getGadgetListenerUrl(type) : "") }
    // A member who joins while a responder or multiple choice runs reopens
    // it: the window's page address then carries the tool's recover message
    // (one window id of the join reply's list each).
    function recoverRunningTools(session, role) {
        if (!tools || !session) return
        var types = [2, 3]
        for (var i = 0; i < types.length; ++i) {
            if (session.getGadgetRecoverCount(types[i]) <= 0) continue
            if (role === 1 || role === 3) openTool(types[i])
            else followTool(types[i])
        }
    }

    // Courseware opened from cloud storage. An opening of this user's own
    // page is then told to the class with the window's place.
    function openCourseware(map, beSynced, wid) {
        if (!tools) return null
        var id = wid ? wid : nextCoursewareWid++
        var old = coursewares[id]
        if (old) old.destroy()
        var course = {}
        for (var k in map) course[k] = map[k]
        course.wid = id
        var comp = Qt.createComponent("QLCoursewareWnd.qml")
        if (comp.status !== Component.Ready) {
            console.warn("courseware window: " + comp.errorString())
            return null
        }
        var w = comp.createObject(null, { tools: tools, courseware: course })
        coursewares[id] = w
        if (!beSynced) tools.sendCloudDiskProtocol(id, 0, 0, 0.6, 1.0)
        return w
    }

    property Connections receiver: Connections {
        target: host.tools
        function onOpenCountdownListener(role) { host.followTool(1) }
        function onOpenResponderListener(role) { host.followTool(2) }
        function onOpenMultiplechoiceListener(role) { host.followTool(3) }
        function onOpenStudentClassroomtest() { host.followTool(4) }
        function onCloudDiskSourceListOpened(sourceList, beSynced, wid) {
            host.openCourseware(sourceList, beSynced, wid)
        }
    }
}
