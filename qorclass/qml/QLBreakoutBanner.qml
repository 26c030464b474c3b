import QtQuick 2.15
import "common"

// Over the board while a breakout room is open: who is in it, and whether
// this member is. It also keeps the room in step with the class: a member
// of the room who leaves ends it on every client; the teacher sends the
// room to a member who joins while it is open.
Rectangle {
    id: banner
    objectName: "breakoutBanner"
    property var classCtl: null
    property var rooms: null
    readonly property bool open: !!rooms && rooms.hasSubClassroom
    readonly property var roomUids: open && rooms.classroomData ? rooms.classroomData.uids : []
    readonly property bool inside: !!rooms && rooms.isCurrentUserInSubClassroom
    visible: open
    width: label.implicitWidth + 2 * Theme.spacingLarge
    height: Theme.controlHeight
    radius: height / 2
    color: inside ? Theme.success : Theme.toast

    function nameOf(uid) {
        if (!classCtl) return uid
        var t = classCtl.teacherDataItem
        if (t && t.uid === uid) return t.name
        var a = classCtl.assistantDataItem
        if (a && a.uid === uid) return a.name
        var model = classCtl.studentsListModel
        for (var i = 0; i < model.count; ++i) {
            var s = model.get(i)
            if (s && s.uid === uid) return s.name
        }
        return uid
    }
    readonly property string names: {
        var list = []
        for (var i = 0; i < roomUids.length; ++i) list.push(nameOf(roomUids[i]))
        return list.join(qsTr("、"))
    }

    QLText {
        id: label
        objectName: "breakoutBannerText"
        anchors.centerIn: parent
        color: Theme.textOnAccent
        text: banner.inside ? qsTr("你在分组讨论中：%1").arg(banner.names) : qsTr("分组讨论进行中：%1").arg(banner.names)
    }

    // Members who joined while the room is open, sent the room a second
    // after their join.
    property var joined: []
    Timer {
        id: syncLater
        interval: 1000
        onTriggered: {
            var uids = banner.joined
            banner.joined = []
            if (!banner.open || !banner.rooms) return
            for (var i = 0; i < uids.length; ++i) banner.rooms.requestSyncSubRoom(banner.roomUids, uids[i])
        }
    }
    Connections {
        target: banner.classCtl
        ignoreUnknownSignals: true
        function onCourseMemberWillLeaved(mem) {
            if (banner.open && mem && banner.roomUids.indexOf(mem.uid) >= 0) banner.rooms.requestDestroySubRoom(true)
        }
        function onCourseMemberJoined(mem) {
            if (!banner.open || !mem || banner.classCtl.currentUserRole !== 1) return
            banner.joined = banner.joined.concat([mem.uid])
            if (!syncLater.running) syncLater.start()
        }
    }
}
