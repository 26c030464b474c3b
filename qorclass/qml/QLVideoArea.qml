import QtQuick 2.15
import QmlOpenglItem 1.0
import "common"

// The class window's video tiles: one per member of the class, from the
// moment the member joins (an empty tile until the first picture) or the
// first picture comes, in the seat row along the top, until the member
// leaves or is removed; a tile moved onto the board (by this window's
// teacher or by a layout command) sits over the board, placed in fractions
// of the board's width (without a board item, in the area below the seat
// row). A member whose camera is off shows its initial instead of its last
// picture. Every frame token is either drawn or handed back to the view
// model; a screen share's pictures go to the sharing window instead.
Item {
    id: area
    objectName: "videoArea"
    property var vm: null
    // The class controller whose members get tiles as they join.
    property var classCtl: null
    property bool mayMove: false
    // The window sizes the seat tiles by its layout.
    property int tileWidth: 160
    property int tileHeight: 120
    readonly property int tileCount: tiles.count
    // Bumped when members join or leave: the tiles look their members up
    // again.
    property int memberRevision: 0
    // A level above this (of the library's 0..2000) counts as speaking.
    readonly property int speakingLevel: 200
    readonly property int boardTop: tileHeight + 8
    // The board tiles are moved onto: an item beside the area (the same
    // parent), or null for the area's own space below the seat row.
    property Item board: null
    readonly property bool boardBeside: board !== null && board.parent === area.parent
    readonly property real boardX: boardBeside ? board.x - area.x : 0
    readonly property real boardY: boardBeside ? board.y - area.y : boardTop
    readonly property real boardWidth: Math.max(1, boardBeside ? board.width : area.width)
    // Seats per row: a narrow area wraps its seat row instead of drawing
    // tiles past its edge.
    readonly property int seatsPerRow: Math.max(1, Math.floor((width + 8) / (tileWidth + 8)))
    property int framesShown: 0
    property int tokensDropped: 0
    // The same counts by sender uid.
    property var shownByUid: ({})
    property var droppedByUid: ({})

    ListModel { id: tiles }
    // Members who left or were removed: pictures still on the way for them
    // make no tile.
    property var goneUids: ({})

    // A screen share's uid: its pictures belong to the sharing window.
    function isShareUid(uid) { return String(uid).indexOf("809") === 0 }
    function addTile(uid) {
        tiles.append({ "uid": uid, "onBoard": false, "tx": 0, "ty": 0, "tw": 0, "th": 0,
                       "cameraOn": vm ? vm.memberCameraOn(uid) : true, "fresh": false })
        return tiles.count - 1
    }
    function removeTile(uid) {
        goneUids[uid] = true
        var i = indexOf(uid)
        if (i >= 0) tiles.remove(i)
        memberRevision++
    }
    // A member's tile, empty until its first picture.
    function ensureTile(uid) {
        var text = uid === undefined || uid === null ? "" : String(uid)
        if (text === "" || isShareUid(text) || indexOf(text) >= 0) return
        addTile(text)
    }
    function memberJoined(member) {
        if (!member) return
        delete goneUids[String(member.uid)]
        ensureTile(member.uid)
        memberRevision++
    }
    // A member who left or was removed loses its tile at once.
    function memberLeft(member) {
        if (member) removeTile(String(member.uid))
    }
    function memberOf(uid) { return classCtl ? classCtl.findCourseMemberByUid(uid) : null }
    // The members already in class when the controller is set.
    function addMembersOf(ctl) {
        if (!ctl) return
        memberJoined(ctl.teacherDataItem)
        memberJoined(ctl.assistantDataItem)
        var list = ctl.studentsListModel
        for (var i = 0; list && i < list.count; ++i) memberJoined(list.get(i))
    }
    onClassCtlChanged: addMembersOf(classCtl)
    Component.onCompleted: addMembersOf(classCtl)

    function indexOf(uid) {
        for (var i = 0; i < tiles.count; ++i)
            if (tiles.get(i).uid === uid) return i
        return -1
    }
    function tileOf(uid) {
        var i = indexOf(uid)
        return i < 0 ? null : rep.itemAt(i)
    }
    function drop(token, uid) {
        if (vm) vm.dropFrame(token)
        tokensDropped++
        droppedByUid[uid] = (droppedByUid[uid] || 0) + 1
    }
    function show(rotation, mirrored, token, width, height, uid) {
        if (goneUids[uid]) { drop(token, uid); return }
        var i = indexOf(uid)
        if (i < 0) i = addTile(uid)
        var t = rep.itemAt(i)
        if (t && t.video.deliverFrame(rotation, mirrored, token, width, height) >= 0) {
            if (!tiles.get(i).fresh) tiles.setProperty(i, "fresh", true)
            framesShown++
            shownByUid[uid] = (shownByUid[uid] || 0) + 1
            return
        }
        drop(token, uid)
    }
    // Board positions are fractions of the board's width (all four); the
    // class controller keeps who is on the board.
    function place(uid, onBoard, tx, ty, tw, th) {
        var i = indexOf(uid)
        if (i < 0) return
        tiles.setProperty(i, "onBoard", onBoard)
        if (classCtl) classCtl.setCourseMemberInBoard(String(uid), onBoard)
        if (!onBoard) return
        tiles.setProperty(i, "tx", tx)
        tiles.setProperty(i, "ty", ty)
        tiles.setProperty(i, "tw", tw)
        tiles.setProperty(i, "th", th)
    }
    function boardUids() {
        var out = []
        for (var i = 0; i < tiles.count; ++i)
            if (tiles.get(i).onBoard) out.push(tiles.get(i).uid)
        return out
    }
    // Where the tiles are, for the media library, which stops the stream of
    // a member it asks about that is neither displayed nor listed as not
    // displayed: every tile (empty ones included, so a member's stream is
    // never stopped before its first picture) is either displayed, with its
    // uid and place in window coordinates, or listed as not displayed (the
    // area hidden, or a seat row wrapped past the area's bottom).
    function tileShown(t, onBoard) {
        if (!t.visible || t.width <= 0 || t.height <= 0) return false
        if (onBoard && boardBeside)
            return t.x + t.width > boardX && t.y + t.height > boardY && t.x < boardX + board.width
                   && t.y < boardY + board.height
        return t.x + t.width > 0 && t.y + t.height > 0 && t.x < area.width && t.y < area.height
    }
    function tileUids() {
        var out = []
        for (var i = 0; i < tiles.count; ++i) out.push(tiles.get(i).uid)
        return out
    }
    function displayedUsers() {
        var out = []
        for (var i = 0; i < tiles.count; ++i) {
            var t = rep.itemAt(i)
            if (!t || !area.visible || !tileShown(t, tiles.get(i).onBoard)) continue
            var p = t.mapToItem(null, 0, 0)
            out.push({ "uid": tiles.get(i).uid, "x": Math.round(p.x), "y": Math.round(p.y),
                       "w": Math.round(t.width), "h": Math.round(t.height) })
        }
        return out
    }
    function notDisplayedUsers() {
        var out = []
        for (var i = 0; i < tiles.count; ++i) {
            var t = rep.itemAt(i)
            if (!t || !area.visible || !tileShown(t, tiles.get(i).onBoard)) out.push(tiles.get(i).uid)
        }
        return out
    }
    function displayedUsersInfo() {
        // A member the controller already holds but whose join signal has
        // not reached this area yet still gets its tile before the answer:
        // a member the answer left out would have its stream stopped.
        addMembersOf(classCtl)
        return { "displayedUsers": displayedUsers(), "willnotdisplayUsers": notDisplayedUsers() }
    }
    // This window's teacher puts a tile on the board (or back) and tells
    // the class.
    function moveTile(uid, tx, ty, tw, th) {
        if (!vm) return
        place(uid, true, tx, ty, tw, th)
        vm.moveView(3, uid, boardUids(), 0, tx, ty, tw, th)
    }
    function backToSeat(uid) {
        if (!vm) return
        place(uid, false, 0, 0, 0, 0)
        vm.moveView(4, uid, boardUids(), 0, 0, 0, 0, 0)
    }

    Connections {
        target: area.vm
        ignoreUnknownSignals: true
        function onVideoComing(rotation, mirrored, frametoken, width, height, uid) {
            area.show(rotation, mirrored, frametoken, width, height, uid)
        }
        function onVolumeComing(volume, uid) {
            var t = area.tileOf(String(uid))
            if (t) t.level = volume
        }
        // No surface receiver is bound to these tiles, and the desktop
        // sharing window draws no member tiles: their tokens go back. The
        // share's own pictures are the sharing window's.
        function onVideoComingHW(rotation, mirrored, frametoken, width, height, uid) { area.drop(frametoken, uid) }
        function onVideoComingToDesktop(rotation, mirrored, frametoken, width, height, uid) {
            if (!area.isShareUid(uid)) area.drop(frametoken, uid)
        }
        function onVideoComingHWToDesktop(rotation, mirrored, frametoken, width, height, uid) { area.drop(frametoken, uid) }
        function onChangeWindow(flag, uid, arrUids, tx, ty, twidth, theigtht) {
            if (flag === 5) {
                for (var i = 0; i < tiles.count; ++i) area.place(tiles.get(i).uid, false, 0, 0, 0, 0)
            } else if (flag === 4) {
                area.place(uid, false, 0, 0, 0, 0)
            } else if (flag === 2 || flag === 3) {
                area.place(uid, true, tx, ty, twidth, theigtht)
            } else if (flag === 1) {
                area.place(uid, true, 0, 0, area.tileWidth * 2 / area.boardWidth,
                           area.tileHeight * 2 / area.boardWidth)
            }
        }
        // A member who joined later asks for the board as it is.
        function onGetFirstSyncData(uid) {
            var status = []
            for (var i = tiles.count - 1; i >= 0; --i) {
                var t = tiles.get(i)
                if (!t.onBoard) continue
                status.push({ "tx": t.tx, "ty": t.ty, "tWidth": t.tw, "tHeight": t.th, "uid": t.uid, "max": false,
                              "visible": true })
            }
            var msg = { "c": "classData", "a": "sy",
                        "p": { "uid": uid, "cwid": 1, "videoLayoutAuto": true, "videosShowInWhiteboard": true,
                               "videoUidsByOrder": area.boardUids(), "videoStatus": status, "appData_file": [] } }
            area.vm.syncWindowFromQml(JSON.stringify(msg), uid)
        }
        function onMemberTileRemoved(uid) { area.removeTile(uid) }
        function onMemberCameraChanged(uid, on) {
            var i = area.indexOf(uid)
            if (i < 0) return
            tiles.setProperty(i, "cameraOn", on)
            // A camera switched on again shows its next picture, not its last.
            if (!on) tiles.setProperty(i, "fresh", false)
        }
        function onSyncData(json) {
            var msg
            try { msg = JSON.parse(json) } catch (e) { return }
            var status = msg.p && msg.p.videoStatus ? msg.p.videoStatus : []
            for (var i = 0; i < status.length; ++i) {
                var s = status[i]
                if (area.indexOf(s.uid) < 0) area.addTile(s.uid)
                area.place(s.uid, true, s.tx, s.ty, s.tWidth, s.tHeight)
            }
        }
    }

    Connections {
        target: area.classCtl
        ignoreUnknownSignals: true
        function onCourseMemberJoined(mem) { area.memberJoined(mem) }
        function onCourseMemberWillLeaved(mem) { area.memberLeft(mem) }
        function onStudentRemovedOutClass(stu) { area.memberLeft(stu) }
    }

    Repeater {
        id: rep
        model: tiles
        delegate: Rectangle {
            id: cell
            property alias video: tile
            // The member shown, looked up again as members come and go.
            readonly property var member: { area.memberRevision; return area.memberOf(model.uid) }
            readonly property bool cameraOff: !model.cameraOn || (member !== null && member.cameraState === 0)
            readonly property bool micOn: member !== null && member.micState === 1
            property int level: 0
            readonly property bool speaking: micOn && level > area.speakingLevel
            objectName: "videoTile_" + model.uid
            color: Theme.tileBackground
            radius: Theme.radiusSmall
            x: model.onBoard ? area.boardX + model.tx * area.boardWidth
                             : (index % area.seatsPerRow) * (area.tileWidth + 8)
            y: model.onBoard ? area.boardY + model.ty * area.boardWidth
                             : Math.floor(index / area.seatsPerRow) * (area.tileHeight + 8)
            width: model.onBoard ? model.tw * area.boardWidth : area.tileWidth
            height: model.onBoard ? model.th * area.boardWidth : area.tileHeight
            z: model.onBoard ? 1 : 0
            // The level falls back when no report comes.
            Timer {
                running: cell.level > 0
                interval: Theme.durationNormal * 3
                onTriggered: cell.level = 0
            }
            // A camera switched on again shows its next picture, not its last.
            QmlOpenglItem {
                id: tile
                objectName: "videoTileVideo"
                anchors.fill: parent
                visible: !cell.cameraOff && model.fresh
            }
            // A camera switched off shows the member's picture or initial.
            QLAvatar {
                objectName: "tileAvatar"
                anchors.centerIn: parent
                visible: cell.cameraOff
                size: Math.min(Theme.avatarLarge, cell.height / 2)
                name: cell.member ? cell.member.name : ""
                source: cell.member ? cell.member.avatarUrl : ""
            }
            // Name, microphone and raised hand near the bottom, clear of
            // the picture's outer rows (where its edge is checked).
            Rectangle {
                objectName: "tileLabel"
                visible: cell.member !== null
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.leftMargin: Theme.spacingTiny
                anchors.bottomMargin: Math.max(Theme.spacingTiny, Math.ceil(cell.height * Theme.tileEdgeShare))
                width: Math.min(parent.width - 2 * Theme.spacingTiny, labelRow.implicitWidth + 2 * Theme.spacingTiny)
                height: Theme.badgeHeight + Theme.spacingTiny
                radius: Theme.radiusSmall
                color: Theme.tileLabel
                Row {
                    id: labelRow
                    x: Theme.spacingTiny
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.spacingTiny
                    Text {
                        objectName: "tileMic"
                        anchors.verticalCenter: parent.verticalCenter
                        text: cell.micOn ? Theme.icons.mic : Theme.icons.micOff
                        font.family: Theme.iconFontFamily
                        font.pixelSize: Theme.iconSmall
                        color: cell.speaking ? Theme.speaking : cell.micOn ? Theme.stageText : Theme.danger
                    }
                    QLText {
                        objectName: "tileName"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, cell.width - 3 * Theme.iconSmall - 4 * Theme.spacingTiny)
                        text: cell.member ? cell.member.name : ""
                        color: Theme.stageText
                        font.pixelSize: Theme.fontCaption
                    }
                    Text {
                        objectName: "tileHand"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: cell.member !== null && cell.member.handup
                        text: Theme.icons.hand
                        font.family: Theme.iconFontFamily
                        font.pixelSize: Theme.iconSmall
                        color: Theme.warning
                    }
                }
            }
            // The speaking ring.
            Rectangle {
                objectName: "speakingRing"
                anchors.fill: parent
                color: "transparent"
                radius: parent.radius
                border.width: Theme.speakingRing
                border.color: Theme.speaking
                visible: cell.speaking
            }
            MouseArea {
                anchors.fill: parent
                enabled: area.mayMove
                onDoubleClicked: model.onBoard ? area.backToSeat(model.uid) : area.moveTile(model.uid, 0.1, 0.05, 0.4, 0.3)
            }
        }
    }
}
